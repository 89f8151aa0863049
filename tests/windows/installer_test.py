#!/usr/bin/python3
"""The Windows installer, read with pefile and run under wine in a fresh prefix of its own: a silent install
puts the program, its shortcut and its uninstall entry in place, the installed program starts (and, with no
WebView2 Runtime in wine, fails with its one sentence and status 101), the runtime check takes both ways as
the registry says, installing over and uninstalling under the running program (over the stand-in runtime)
stop and say so, and the silent uninstall leaves nothing of ours behind.

usage: installer_test.py <lumavo-setup.exe> <lumavo.exe> <product> <version> <publisher> <app id> [file...]
  file: what else the installer ships beside lumavo.exe (the WebView2 loader, its licence notice)
"""
import filecmp
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import pefile

SETUP, EXE, PRODUCT, VERSION, PUBLISHER, APP_ID = sys.argv[1:7]
SHIPPED = sys.argv[7:]
UNINSTALL_KEY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{APP_ID}"
WEBVIEW2 = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {"HKLM": rf"HKLM\SOFTWARE\WOW6432Node\{WEBVIEW2}", "HKCU": rf"HKCU\Software\{WEBVIEW2}"}
FAILED_START = "An error occurred while running the lumavo-shell application: "

work = None  # the test's own folder: the wine prefix and the logs


DISPLAY = os.environ.get("DISPLAY")  # an X display, for the runs that show the program's window
STAND_IN = os.environ.get("LUMAVO_STAND_IN_RUNTIME")  # the stand-in WebView2Loader.dll, which shows one
PROBE = os.environ.get("LUMAVO_WINDOW_PROBE")  # waits for a window of another program
shown = False  # whether the prefix's processes now have the display


def environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE") and k != "DISPLAY"}
    if shown:
        env["DISPLAY"] = DISPLAY
    env.update(WINEPREFIX=os.path.join(work, "prefix"), HOME=os.path.join(work, "home"), WINEDEBUG="-all",
               # No Mono or Gecko set-up, and no menu entries on this machine for the shortcuts made inside.
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    return env


def run(*command, timeout=300):
    """(status, stdout, stderr) of a command in the test's prefix. Output goes through files: a wine process
    that outlives the command would hold a pipe open."""
    with tempfile.TemporaryFile(dir=work) as out, tempfile.TemporaryFile(dir=work) as err:
        status = subprocess.run(command, env=environment(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def settle():
    """Waits until every process in the prefix has ended (the uninstaller finishes in the background)."""
    run("wineserver", "-w")


def unix_path(windows_path):
    return run("winepath", "-u", windows_path)[1].strip()


def reg_query(key):
    """{value name: (type, data)} of a key, or None when the key does not exist."""
    status, out, _ = run("wine", "reg", "query", key)
    if status != 0:
        return None
    values = {}
    for line in out.splitlines():
        found = re.match(r"^\s+(\S+)\s+(REG_\w+)\s*(.*)$", line.rstrip("\r"))
        if found:
            values[found.group(1)] = (found.group(2), found.group(3))
    return values


def read_log(log):
    with open(log, encoding="utf-16") as text:
        return [line.rstrip("\r\n") for line in text]


def install(log_name, expected_status=0, wait=True):
    """Runs the installer silently with a log; returns the log's lines."""
    log = os.path.join(work, log_name)
    status, out, err = run("wine", SETUP, "/S", "/LOG=" + run("winepath", "-w", log)[1].strip())
    if wait:
        settle()
    if status != expected_status:
        raise AssertionError(f"the installer ended with status {status}, not {expected_status}: {out}{err}")
    return read_log(log)


def windows_version(name):
    """Makes the prefix claim one Windows version (wine's names: win7, win10)."""
    status, _, err = run("wine", "winecfg", "-v", name)
    settle()
    if status != 0:
        raise RuntimeError(f"winecfg -v {name} failed ({status}): {err}")


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="lumavo-setup-test-")
    os.mkdir(os.path.join(work, "home"))
    # wineboot makes the prefix and starts its own server, which ends shortly after the prefix's last process:
    # settle() waits for that (a server kept running with -p would never end).
    status, _, err = run("wineboot", "--init")
    settle()
    if status != 0:
        raise RuntimeError(f"wineboot --init failed ({status}): {err}")


def tearDownModule():
    if work:
        run("wineserver", "-k")
        shutil.rmtree(work, ignore_errors=True)


def user_folder(csidl_variable):
    """The prefix's folder behind one of the user's environment variables, as a Unix path."""
    status, out, _ = run("wine", "cmd", "/c", "echo", f"%{csidl_variable}%")
    return unix_path(out.strip())


def shell_link(path):
    """The parts of a .lnk file we set: target, working folder, description, icon file and index."""
    with open(path, "rb") as file:
        data = file.read()
    header_size, flags = struct.unpack_from("<I16xI", data)  # the size, the class identifier, the flags
    assert header_size == 0x4C, f"{path} is not a shell link"
    icon_index = struct.unpack_from("<i", data, 0x38)[0]
    pos = 0x4C
    link = {"icon_index": icon_index}
    if flags & 0x1:  # a target ID list
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x2:  # the link info, with the target's local path
        size, _, _, _, base = struct.unpack_from("<IIIII", data, pos)
        link["target"] = data[pos + base:data.index(b"\0", pos + base)].decode("latin-1")  # the ANSI code page
        pos += size
    unicode = flags & 0x80
    for bit, name in ((0x4, "description"), (0x8, "relative_path"), (0x10, "working_folder"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            width = 2 if unicode else 1
            raw = data[pos + 2:pos + 2 + count * width]
            link[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")  # some writers count it
            pos += 2 + count * width
    return link


def icon_images(pe):
    """The images of a file's first icon group, in order."""
    def entries(type_name):
        for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id == pefile.RESOURCE_TYPE[type_name]:
                return {named.id: named.directory.entries[0].data.struct for named in entry.directory.entries}
        return {}

    groups = entries("RT_GROUP_ICON")
    if not groups:
        return []
    icons = entries("RT_ICON")
    group = next(iter(groups.values()))
    raw = pe.get_data(group.OffsetToData, group.Size)
    count = struct.unpack_from("<H", raw, 4)[0]
    images = []
    for i in range(count):
        icon_id = struct.unpack_from("<H", raw, 6 + 14 * i + 12)[0]
        images.append(pe.get_data(icons[icon_id].OffsetToData, icons[icon_id].Size))
    return images


def version_strings(pe):
    return {key.decode(): value.decode() for info in pe.FileInfo[0] if info.Key == b"StringFileInfo"
            for table in info.StringTable for key, value in table.entries.items()}


class SetupFile(unittest.TestCase):
    """The installer as a file: what Windows sees before it runs it."""

    def test_a_gui_x64_program_with_the_programs_icon_and_version(self):
        setup = pefile.PE(SETUP)
        self.assertEqual(os.path.basename(SETUP), f"lumavo-setup-{VERSION}.exe")
        self.assertEqual(setup.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(setup.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        program_icon = icon_images(pefile.PE(EXE))
        self.assertEqual(len(program_icon), 4)
        self.assertEqual(icon_images(setup), program_icon)
        strings = version_strings(setup)
        self.assertEqual((strings["ProductName"], strings["ProductVersion"], strings["CompanyName"]),
                         (PRODUCT, VERSION, PUBLISHER))
        fixed = setup.VS_FIXEDFILEINFO[0]
        numbers = [int(n) for n in VERSION.split(".")] + [0]
        self.assertEqual((fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
                          fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF), tuple(numbers))

    def test_asks_for_no_elevation(self):
        setup = pefile.PE(SETUP)
        [manifest] = [setup.get_data(named.directory.entries[0].data.struct.OffsetToData,
                                     named.directory.entries[0].data.struct.Size)
                      for entry in setup.DIRECTORY_ENTRY_RESOURCE.entries
                      if entry.id == pefile.RESOURCE_TYPE["RT_MANIFEST"] for named in entry.directory.entries]
        self.assertRegex(manifest, rb'<requestedExecutionLevel level="asInvoker"')


class OlderWindows(unittest.TestCase):
    """Windows 7: the WebView2 Runtime that serves the program does not run there, so neither does the install."""

    def test_refused_and_nothing_installed(self):
        windows_version("win7")
        self.assertEqual(install("win7.log", expected_status=1),
                         [f"Not installed: {PRODUCT} needs Windows 10 or later"])
        self.assertFalse(os.path.exists(os.path.join(user_folder("LOCALAPPDATA"), "Programs", PRODUCT)))
        self.assertIsNone(reg_query(UNINSTALL_KEY))


class Installed(unittest.TestCase):
    """A silent install into a fresh prefix of Windows 10 without a WebView2 Runtime."""

    @classmethod
    def setUpClass(cls):
        windows_version("win10")
        cls.log = install("install.log")
        cls.folder = os.path.join(user_folder("LOCALAPPDATA"), "Programs", PRODUCT)
        cls.entry = reg_query(UNINSTALL_KEY)

    def test_the_files(self):
        shipped = {os.path.basename(path): path for path in SHIPPED}
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(["lumavo.exe", "uninstall.exe", *shipped]))
        for name, source in [("lumavo.exe", EXE), *shipped.items()]:
            self.assertTrue(filecmp.cmp(os.path.join(self.folder, name), source, shallow=False), name)
        uninstaller = pefile.PE(os.path.join(self.folder, "uninstall.exe"))
        self.assertEqual(uninstaller.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(icon_images(uninstaller), icon_images(pefile.PE(EXE)))

    def test_the_start_menu_shortcut(self):
        path = os.path.join(user_folder("APPDATA"), "Microsoft", "Windows", "Start Menu", "Programs",
                            f"{PRODUCT}.lnk")
        self.assertTrue(os.path.isfile(path), path)
        link = shell_link(path)
        exe = unix_path(link["icon"])
        self.assertEqual(os.path.realpath(exe), os.path.realpath(os.path.join(self.folder, "lumavo.exe")))
        self.assertEqual(link["icon_index"], 0)
        self.assertEqual(os.path.realpath(unix_path(link["target"])), os.path.realpath(exe))
        self.assertEqual(os.path.realpath(unix_path(link["working_folder"])), os.path.realpath(self.folder))
        self.assertEqual(link["description"], PRODUCT)

    def test_the_uninstall_entry(self):
        self.assertIsNotNone(self.entry, UNINSTALL_KEY)
        strings = {name: data for name, (kind, data) in self.entry.items() if kind == "REG_SZ"}
        folder = strings["InstallLocation"]
        self.assertEqual(os.path.realpath(unix_path(folder)), os.path.realpath(self.folder))
        self.assertEqual(strings, {
            "DisplayName": PRODUCT,
            "DisplayVersion": VERSION,
            "Publisher": PUBLISHER,
            "DisplayIcon": rf"{folder}\lumavo.exe,0",
            "InstallLocation": folder,
            "UninstallString": rf'"{folder}\uninstall.exe"',
            "QuietUninstallString": rf'"{folder}\uninstall.exe" /S',
        })
        numbers = {name: int(data, 16) for name, (kind, data) in self.entry.items() if kind == "REG_DWORD"}
        size = sum(os.path.getsize(os.path.join(self.folder, name)) for name in os.listdir(self.folder))
        self.assertEqual(set(numbers), {"NoModify", "NoRepair", "EstimatedSize"})
        self.assertEqual((numbers["NoModify"], numbers["NoRepair"]), (1, 1))
        self.assertLessEqual(abs(numbers["EstimatedSize"] - size / 1024), len(os.listdir(self.folder)))

    def test_the_installed_program_starts(self):
        # Wine has no WebView2 Runtime: the program ends on its failed start, one sentence on standard error.
        status, out, err = run("wine", os.path.join(self.folder, "lumavo.exe"), timeout=120)
        settle()
        err = err.replace("\r\n", "\n")
        self.assertEqual(status, 101, err)
        self.assertEqual(out, "")
        self.assertTrue(err.startswith(FAILED_START) and err.count("\n") == 1 and err.endswith("\n"), err)
        if "WebView2Loader.dll" in map(os.path.basename, SHIPPED):
            self.assertIn("WebView2 Runtime", err)

    def test_the_log_says_what_was_done(self):
        self.assertEqual(self.log[0], f"Installing {PRODUCT} {VERSION} into " + self.entry["InstallLocation"][1])
        self.assertIn("WebView2 Runtime: not installed", self.log)
        self.assertEqual(self.log[-1], "Installed")


class RuntimeCheck(unittest.TestCase):
    """The installer looks for the WebView2 Runtime where its installers record it, and installs either way."""

    cases = [  # what the registry holds → what the installer found
        ({}, "not installed"),
        ({"HKLM": "0.0.0.0"}, "not installed"),
        ({"HKCU": ""}, "not installed"),
        ({"HKCU": "0.0.0.0"}, "not installed"),
        ({"HKLM": "131.0.2903.70"}, "version 131.0.2903.70"),
        ({"HKCU": "131.0.2903.70"}, "version 131.0.2903.70"),
        ({"HKLM": "0.0.0.0", "HKCU": "120.0.2210.91"}, "version 120.0.2210.91"),
        ({"HKLM": "120.0.2210.91", "HKCU": "0.0.0.0"}, "version 120.0.2210.91"),
    ]

    def test_both_ways(self):
        for i, (registry, found) in enumerate(self.cases):
            with self.subTest(registry=registry):
                for hive, key in RUNTIME_KEYS.items():
                    run("wine", "reg", "delete", key, "/f")
                    if hive in registry:
                        status, _, err = run("wine", "reg", "add", key, "/v", "pv", "/d", registry[hive], "/f")
                        self.assertEqual(status, 0, err)
                log = install(f"runtime-{i}.log")
                self.assertEqual([line for line in log if line.startswith("WebView2 Runtime: ")],
                                 [f"WebView2 Runtime: {found}"])
                self.assertEqual(log[-1], "Installed")
        for key in RUNTIME_KEYS.values():
            run("wine", "reg", "delete", key, "/f")


@unittest.skipUnless(DISPLAY and STAND_IN and PROBE, "needs an X display, the stand-in runtime and the probe")
class WhileRunning(unittest.TestCase):
    """Installing over and uninstalling under a running Lumavo (the installed lumavo.exe over the stand-in
    runtime, its window open): both stop with status 2 and a log line, and leave what is installed whole; once
    it has been closed, both go through again."""

    program = None
    output = None

    @classmethod
    def setUpClass(cls):
        global shown
        cls.folder = os.path.join(user_folder("LOCALAPPDATA"), "Programs", PRODUCT)
        cls.entry = reg_query(UNINSTALL_KEY)
        # The prefix's processes start again with the display, so that the program's window can show: the
        # old server ended first, then its services started afresh before the program and the probe start.
        run("wineserver", "-k")
        run("wineserver", "-w")
        shown = True
        try:
            run("wineboot")
            shutil.copy(STAND_IN, os.path.join(cls.folder, "WebView2Loader.dll"))
            cls.before = cls.contents()
            cls.output = tempfile.TemporaryFile(dir=work)
            cls.program = subprocess.Popen(["wine", os.path.join(cls.folder, "lumavo.exe")], env=environment(),
                                           stdin=subprocess.DEVNULL, stdout=cls.output, stderr=cls.output)
            probe = subprocess.run(["wine", PROBE, APP_ID, PRODUCT, "--leave-open"], env=environment(),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            if probe.returncode != 0:
                raise AssertionError(f"the installed program showed no window: {probe.stderr!r}")
        except BaseException:
            cls.tearDownClass()  # unittest does not, after a failed setUpClass
            raise

    @classmethod
    def tearDownClass(cls):
        global shown
        if cls.program and cls.program.poll() is None:
            run("wine", PROBE, APP_ID, PRODUCT)  # its close button
            try:
                cls.program.wait(timeout=60)
            except subprocess.TimeoutExpired:
                cls.program.kill()
                cls.program.wait()
        if cls.output:
            cls.output.close()
        run("wineserver", "-k")  # whatever of the program wine still runs goes with its server
        shown = False

    @classmethod
    def contents(cls):
        files = {}
        for name in os.listdir(cls.folder):
            with open(os.path.join(cls.folder, name), "rb") as file:
                files[name] = file.read()
        return files

    def installed_as_before(self):
        now = self.contents()
        self.assertEqual(sorted(now), sorted(self.before))
        for name in now:
            self.assertEqual(now[name], self.before[name], name)
        self.assertEqual(reg_query(UNINSTALL_KEY), self.entry)

    def test_a_to_install_over_it_stops_and_says_so(self):
        log = install("over-running.log", expected_status=2, wait=False)
        self.assertEqual(log, [f"Not installed: {PRODUCT} is running; close it and run the setup again"])
        self.installed_as_before()
        self.assertIsNone(self.program.poll(), "the running program was ended")

    def test_b_to_uninstall_under_it_stops_and_leaves_it_removable(self):
        program = os.path.join(self.folder, "uninstall.exe")
        log = os.path.join(work, "uninstall-running.log")
        windows_folder = run("winepath", "-w", self.folder)[1].strip()
        # In place (_?=), as the copy that the uninstaller starts of itself runs, so that its status is seen.
        status = run("wine", program, "/S", "/LOG=" + run("winepath", "-w", log)[1].strip(),
                     "_?=" + windows_folder)[0]
        self.assertEqual(status, 2)
        self.assertEqual(read_log(log), [f"Not uninstalled: {PRODUCT} is running; close it and uninstall again"])
        self.installed_as_before()
        # As Installed apps runs it: the entry and the program stay, to be removed once it has been closed.
        quiet_program, arguments = re.fullmatch(r'"([^"]+)" (.*)', self.entry["QuietUninstallString"][1]).groups()
        run("wine", quiet_program, *arguments.split())
        time.sleep(5)  # the copy it started of itself has looked and stopped by now
        self.installed_as_before()
        self.assertIsNone(self.program.poll(), "the running program was ended")

    def test_c_once_closed_the_install_goes_through(self):
        run("wine", PROBE, APP_ID, PRODUCT)  # its close button
        self.assertEqual(self.program.wait(timeout=60), 0)
        log = install("after-closing.log")
        self.assertEqual(log[-1], "Installed")
        for name, source in [("lumavo.exe", EXE)] + [(os.path.basename(p), p) for p in SHIPPED]:
            self.assertTrue(filecmp.cmp(os.path.join(self.folder, name), source, shallow=False), name)


class Uninstalled(unittest.TestCase):
    """The silent uninstall that Installed apps runs, from the entry's QuietUninstallString."""

    @classmethod
    def setUpClass(cls):
        entry = reg_query(UNINSTALL_KEY)
        cls.folder = os.path.join(user_folder("LOCALAPPDATA"), "Programs", PRODUCT)
        cls.shortcut = os.path.join(user_folder("APPDATA"), "Microsoft", "Windows", "Start Menu", "Programs",
                                    f"{PRODUCT}.lnk")
        program, arguments = re.fullmatch(r'"([^"]+)" (.*)', entry["QuietUninstallString"][1]).groups()
        cls.status = run("wine", program, *arguments.split())[0]
        settle()  # the uninstaller runs on from a copy of itself in the temporary folder

    def test_leaves_nothing_of_ours(self):
        self.assertEqual(self.status, 0)
        self.assertFalse(os.path.exists(self.folder), os.listdir(self.folder) if os.path.isdir(self.folder) else "")
        self.assertFalse(os.path.exists(self.shortcut), self.shortcut)
        self.assertIsNone(reg_query(UNINSTALL_KEY))
        leftovers = glob.glob(os.path.join(work, "prefix", "drive_c", "**", "*[Ll]umavo*"), recursive=True)
        self.assertEqual(leftovers, [])


def load_tests(loader, tests, pattern):
    # In the order a user meets them: the file, the install, installing again, the uninstall.
    return unittest.TestSuite(loader.loadTestsFromTestCase(case)
                              for case in (SetupFile, OlderWindows, Installed, RuntimeCheck, WhileRunning,
                                           Uninstalled))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
