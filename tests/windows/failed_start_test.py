#!/usr/bin/python3
"""lumavo.exe without a web view backend: the failed-start report on standard error, exit status 101.

usage: failed_start_test.py <emulator...> <lumavo.exe>
"""
import subprocess
import sys

command = sys.argv[1:]
ran = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
stderr = ran.stderr.decode("utf-8", "replace")
expected = ("An error occurred while running the lumavo-shell application: "
            "this build has no web view backend for Windows\n")
failures = []
if ran.returncode != 101:
    failures.append(f"exit status {ran.returncode}, expected 101")
if stderr.replace("\r\n", "\n") != expected:
    failures.append(f"standard error was {stderr!r}, expected {expected!r}")
if ran.stdout:
    failures.append(f"standard output was {ran.stdout!r}, expected nothing")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
