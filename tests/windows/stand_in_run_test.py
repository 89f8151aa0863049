#!/usr/bin/python3
"""The real lumavo.exe over the stand-in WebView2 runtime: it shows its "Lumavo" window (title, 800 x 600
client area at 96 DPI; wine hands no class data to another process, so the class icon is checked in
webview2_backend_test), serves its page shell from the asset table into an in-private view,
and ends with status 0 when that window is closed.

usage: stand_in_run_test.py <emulator> <lumavo.exe> <stand-in WebView2Loader.dll> <window_probe.exe>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

EMULATOR, EXE, STAND_IN, PROBE = sys.argv[1:5]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class StandInRun(unittest.TestCase):
    def test_the_main_window_shows_its_page_and_closing_it_ends_the_program(self):
        with tempfile.TemporaryDirectory() as folder:
            exe = shutil.copy(EXE, folder)
            shutil.copy(STAND_IN, os.path.join(folder, "WebView2Loader.dll"))
            log = os.path.join(folder, "stand-in.json")
            env = dict(os.environ, LUMAVO_STAND_IN_LOG=windows_path(log))
            program = subprocess.Popen([EMULATOR, exe], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=env)
            try:
                probe = subprocess.run([EMULATOR, PROBE, "com.corvanis.dev", "Lumavo"], stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=90)
                out, err = program.communicate(timeout=60)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.communicate()
            self.assertEqual(probe.returncode, 0, probe.stderr.decode(errors="replace"))
            self.assertEqual(json.loads(probe.stdout),
                             {"title": "Lumavo", "client": [800, 600], "dpi": 96})
            self.assertEqual(program.returncode, 0, err.decode(errors="replace"))
            self.assertEqual(out, b"")

            with open(log, encoding="utf-8") as f:
                state = json.load(f)
            self.assertEqual([s["name"] for s in state["schemes"]], ["lumavo", "lumavo-file"])
            [view] = state["views"]
            self.assertTrue(view["inPrivate"])
            self.assertTrue(view["closed"])
            self.assertEqual(view["navigated"], [{"uri": "lumavo://localhost/", "cancelled": False, "scripts": 1}])
            [document] = view["documents"]
            self.assertEqual((document["status"], document["headers"]), (200, "Content-Type: text/html"))
            page = bytes.fromhex(document["body"]).decode("utf-8")
            self.assertTrue(page.lower().startswith("<!doctype html>"), page[:80])
            self.assertIn('<div id="app"></div>', page)
            [script] = view["scripts"]  # the core's page script, over WebView2's channel
            self.assertIn("window.chrome.webview", script)
            self.assertIn('"lumavo://localhost"', script)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
