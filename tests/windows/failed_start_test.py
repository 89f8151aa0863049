#!/usr/bin/python3
"""lumavo.exe where no WebView2 Runtime exists (wine has none): with Microsoft's loader beside it, as built and
shipped, and alone in a folder without the loader. Each time the failed-start report on standard error, one
sentence that names the missing WebView2 Runtime, and exit status 101.

usage: failed_start_test.py <emulator...> <lumavo.exe>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

*EMULATOR, EXE = sys.argv[1:]
PREFIX = "An error occurred while running the lumavo-shell application: "


class FailedStart(unittest.TestCase):
    def run_exe(self, exe):
        ran = subprocess.run(EMULATOR + [exe], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        stderr = ran.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        self.assertEqual(ran.returncode, 101, stderr)
        self.assertEqual(ran.stdout, b"")
        self.assertTrue(stderr.startswith(PREFIX), stderr)
        self.assertTrue(stderr.endswith("\n") and stderr.count("\n") == 1, f"not one line: {stderr!r}")
        self.assertIn("WebView2 Runtime", stderr)
        return stderr

    def test_microsofts_loader_and_no_runtime(self):
        folder = os.path.dirname(EXE)
        for shipped in ("WebView2Loader.dll", "WebView2Loader-LICENSE.txt"):
            self.assertTrue(os.path.isfile(os.path.join(folder, shipped)), f"{shipped} is not beside {EXE}")
        stderr = self.run_exe(EXE)
        self.assertIn("WebView2 Runtime is not installed", stderr)
        self.assertIn("0x80070002", stderr)  # the loader's own answer, kept for whoever reads the report

    def test_no_loader_beside_the_program(self):
        with tempfile.TemporaryDirectory() as folder:
            alone = shutil.copy(EXE, folder)
            stderr = self.run_exe(alone)
            self.assertIn("WebView2Loader.dll could not be loaded", stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
