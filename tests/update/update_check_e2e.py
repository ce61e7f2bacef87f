"""The update check end to end: a 0.2.3 bundle laid out in a temporary
folder, the real program under Xvfb, a local HTTPS update service trusted
through a test CA, releases packed by the release script and signed by
minisign, the question answered through the X server."""

import base64
import ctypes
import glob
import hashlib
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from harness import Display, HarnessError, Sandbox, Service, TestCA, poll  # noqa: E402

QUESTION_TITLE = "アップデート"
QUESTION = "新しいバージョン(0.2.4)があります。今すぐ更新しますか?\n更新するとアプリが再起動します。"
FAILURE = "アップデートの確認に失敗しました: "
MANIFEST_PATH = "/desktop/latest.json"

# The dashboard: one text area over the whole page that reports each key.
DASHBOARD = """<!doctype html><meta charset="utf-8"><title>dashboard</title>
<style>html, body { margin: 0; height: 100%; } textarea { width: 100%; height: 100%; border: 0; }</style>
<textarea id="t" autofocus></textarea>
<script>
function report(o) { navigator.sendBeacon("/__report", JSON.stringify(o)); }
let keys = 0;
document.addEventListener("keydown", e => report({kind: "key", key: e.key, n: ++keys}));
document.getElementById("t").addEventListener("focus", () => report({kind: "focus"}));
report({kind: "loaded"});
</script>"""


def env(key):
    value = os.environ.get(key)
    if not value:
        raise unittest.SkipTest(f"{key} is not set (run through ctest)")
    return value


def tree(path):
    """Every entry under path: its kind, mode and content (or link target)."""
    out = {}
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(root, name)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                content = os.readlink(full)
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()
            else:
                content = None
            out[os.path.relpath(full, path)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), content)
    return out


def sh(*argv, **kw):
    return subprocess.run(list(argv), check=True, capture_output=True, **kw)


class UpdateCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port, cls.update_port = (int(p) for p in env("QUILO_UPDATE_PORTS").split(","))
        cls.old_bundle = env("QUILO_UPDATE_BUNDLE_OLD")
        cls.new_bundle = env("QUILO_UPDATE_BUNDLE_NEW")
        cls.key = env("QUILO_UPDATE_KEY")
        cls.work = tempfile.mkdtemp(prefix="quilo-update-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.artifacts = os.environ.get("QUILO_E2E_ARTIFACTS") or cls.work
        os.makedirs(cls.artifacts, exist_ok=True)

        # The release of 0.2.4, as the release script makes it.
        base = f"https://localhost:{cls.update_port}/desktop/"
        release = os.path.join(cls.work, "release")
        cls.archive = sh(env("QUILO_RELEASE_SCRIPT"), cls.new_bundle, "0.2.4", cls.key, base, release,
                         stdin=subprocess.DEVNULL).stdout.decode().strip()
        with open(os.path.join(release, "latest.json"), encoding="utf-8") as f:
            cls.manifest = json.load(f)
        cls.platform = next(iter(cls.manifest["platforms"]))
        cls.archive_path = "/desktop/" + os.path.basename(cls.archive)

        with open(os.path.join(cls.work, "dashboard.html"), "w", encoding="utf-8") as f:
            f.write(DASHBOARD)
        cls.ca = TestCA()
        cls.addClassCleanup(cls.ca.cleanup)
        cls.svc = Service(cls.ca, https=[cls.port, cls.update_port], routes={"routes": []})
        cls.addClassCleanup(cls.svc.stop)
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)

    def setUp(self):
        self.programs = []
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        # The recorded executable path must not pass a symbolic link.
        self.app_dir = os.path.join(os.path.realpath(self.box.path), "apps", "Quilo.app")
        shutil.copytree(self.old_bundle, self.app_dir, symlinks=True)
        self.exe = os.path.join(self.app_dir, "Contents", "MacOS", "quilo")
        self.installed = tree(self.app_dir)
        self.serve()

    def tearDown(self):
        for p in self.programs:
            p.kill()

    # The service ------------------------------------------------------------

    def serve(self, manifest=None, manifest_status=200, hold_manifest=False, archive=None, archive_status=200):
        """The dashboard on the entry port; the manifest (the 0.2.4 release
        unless given) and the archive on the update port. hold_manifest: the
        manifest is answered only after release_manifest()."""
        path = os.path.join(self.box.path, "latest.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(self.manifest if manifest is None else manifest, f)
        self.svc.set_routes({"routes": [
            {"path": MANIFEST_PATH, "status": manifest_status, "body_file": path,
             "hold": self.svc.hold("manifest") if hold_manifest else None,
             "headers": {"Content-Type": "application/json"}},
            {"path": self.archive_path, "status": archive_status, "body_file": archive or self.archive,
             "headers": {"Content-Type": "application/gzip"}},
        ], "fallback": {"body_file": os.path.join(self.work, "dashboard.html")}})
        self.svc.clear_log()

    def on_update_port(self, path_prefix):
        return [r for r in self.svc.requests() if r["port"] == self.update_port and r["path"].startswith(path_prefix)]

    def manifest_requests(self):
        return self.on_update_port(MANIFEST_PATH)

    def archive_requests(self):
        return self.on_update_port(self.archive_path)

    # The program ------------------------------------------------------------

    def launch(self, exe=None):
        prog = self.display.launch([exe or self.exe], self.box, ca=self.ca, name="quilo")
        self.programs.append(prog)
        return prog

    def wait_main_window(self, prog):
        return self.display.wait_window("^Quilo$", prog)

    def wait_question(self, prog, timeout=60):
        return self.display.wait_window(f"^{QUESTION_TITLE}$", prog, timeout=timeout)

    def wait_question_armed(self, wid):
        """Waits until the question takes input: for its first moments it
        takes no key and cannot be given the focus (its WM_HINTS say so)."""
        poll(lambda: self.display.accepts_input(wid), 30, what="the question to take input")

    def questions(self):
        return self.display.find_windows(f"^{QUESTION_TITLE}$")

    def press(self, wid, button):
        """Clicks one of the question's buttons, which share the dialog's
        bottom row: "更新する" the left half, "後で" the right half."""
        x, y, w, h = self.display.geometry(wid)
        across = {"accept": 0.25, "later": 0.75}[button]
        self.display.click(x + int(w * across), y + h - 16)

    def screenshot(self, name):
        path = os.path.join(self.artifacts, name)
        self.display.screenshot(path)
        return path

    def assert_unchanged(self):
        self.assertEqual(tree(self.app_dir), self.installed, "the installed bundle changed")

    def temporary_files(self):
        """What is in the program's temporary folder, but the test CA bundle
        that the certificate wrapper keeps there while the program runs."""
        return [n for n in os.listdir(self.box.tmp) if not n.startswith("quilo-ca-bundle.")]

    def assert_nothing_left(self):
        self.assertEqual(self.temporary_files(), [], "files left in the temporary folder")
        self.assertEqual(os.listdir(os.path.dirname(self.app_dir)), ["Quilo.app"])

    def wait_reply(self, prog):
        """Waits until the update service has answered the first manifest
        request and the program has had a moment to act on it."""
        poll(lambda: self.manifest_requests(), 60, what="the manifest request")
        time.sleep(1.5)
        self.assertTrue(prog.running(), prog.stderr())

    @staticmethod
    def running_from(path):
        """Pids of the processes whose executable is the file now at path."""
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == path:
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    @staticmethod
    def kill_pid(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    # Tests ------------------------------------------------------------------

    def test_consent_installs_and_relaunches_the_new_version_from_the_same_path(self):
        self.consent_installs_and_relaunches()

    def test_with_the_temporary_folder_on_a_tmpfs_consent_installs_all_the_same(self):
        """/tmp on a tmpfs, as on many systems: no rename leads from there
        to the bundle."""
        self.mount_tmpfs_on_the_temporary_folder()
        self.consent_installs_and_relaunches()

    def mount_tmpfs_on_the_temporary_folder(self):
        """A tmpfs on the sandbox's TMPDIR, in a mount namespace of this
        test's own thread (the programs it starts inherit it)."""
        if os.geteuid() != 0:
            self.skipTest("needs root to mount")
        libc = ctypes.CDLL(None, use_errno=True)
        clone_newns, ms_rec, ms_private, mnt_detach = 0x00020000, 0x4000, 0x40000, 2
        if not getattr(UpdateCheck, "own_mounts", False):
            if libc.unshare(clone_newns) != 0 or libc.mount(b"none", b"/", None, ms_rec | ms_private, None) != 0:
                self.fail(f"no mount namespace of our own: {os.strerror(ctypes.get_errno())}")
            UpdateCheck.own_mounts = True
        tmp = os.fsencode(self.box.tmp)
        if libc.mount(b"tmpfs", tmp, b"tmpfs", 0, b"mode=0700") != 0:
            self.fail(f"cannot mount a tmpfs: {os.strerror(ctypes.get_errno())}")
        self.addCleanup(libc.umount2, tmp, mnt_detach)
        self.assertNotEqual(os.stat(self.box.tmp).st_dev, os.stat(self.app_dir).st_dev)

    def consent_installs_and_relaunches(self):
        prog = self.launch()
        first = poll(lambda: self.manifest_requests(), 60, what="the manifest request")[0]
        self.assertEqual(first["path"], MANIFEST_PATH + "?v=0.2.3")
        wid = self.wait_question(prog)
        self.wait_question_armed(wid)
        self.assertEqual(len(self.questions()), 1)
        shot = self.screenshot("update-question.png")
        self.assertTrue(os.path.getsize(shot) > 0)
        self.press(wid, "accept")

        # The old process ends with 0 and the new one asks as 0.2.4.
        self.assertEqual(prog.wait(60), 0, prog.stderr())
        poll(lambda: [r for r in self.manifest_requests() if r["path"] == MANIFEST_PATH + "?v=0.2.4"], 60,
             what="the relaunched version's manifest request")
        self.assertEqual(len(self.archive_requests()), 1)
        self.assertEqual(prog.stderr(), "")
        # The new process runs the new executable at the old path.
        relaunched = poll(lambda: self.running_from(self.exe), 30, what="the relaunched process")
        self.addCleanup(lambda: [self.kill_pid(pid) for pid in relaunched])
        self.assertEqual(tree(self.app_dir), tree(self.new_bundle))
        with open(os.path.join(self.app_dir, "Contents", "Info.plist"), encoding="utf-8") as f:
            self.assertIn("<string>0.2.4</string>", f.read())
        self.assert_nothing_left()
        # 0.2.4 is not newer than itself: the new version does not ask.
        time.sleep(1.5)
        self.assertEqual(self.questions(), [])


    def test_later_or_closing_the_question_changes_nothing_and_the_next_launch_asks_again(self):
        for answer in ("later", "close"):
            with self.subTest(answer=answer):
                self.serve()
                prog = self.launch()
                main = self.wait_main_window(prog)
                wid = self.wait_question(prog)
                self.wait_question_armed(wid)
                if answer == "later":
                    self.press(wid, "later")
                else:
                    self.display.close_window(wid)
                poll(lambda: not self.questions(), 30, what="the question to close")
                time.sleep(1.0)
                self.assertTrue(prog.running(), prog.stderr())
                self.assertEqual(self.archive_requests(), [])
                self.assertEqual(prog.stderr(), "")
                self.assert_unchanged()
                self.assert_nothing_left()
                self.assertEqual(len(self.manifest_requests()), 1)
                # The window still works: closing it ends the program normally.
                self.display.close_window(main)
                self.assertEqual(prog.wait(30), 0, prog.stderr())

                again = self.launch()
                self.wait_question(again)
                self.assertEqual(len(self.manifest_requests()), 2)
                again.kill()
                # Its question goes with it, but only once the X server has
                # seen it go: the next round must not find that one.
                poll(lambda: not self.questions(), 30, what="the killed launch's question to go")

    def test_no_update_asks_nothing_and_says_nothing(self):
        cases = {
            "204": dict(manifest_status=204),
            "same version": dict(manifest={**self.manifest, "version": "0.2.3"}),
            "older version": dict(manifest={**self.manifest, "version": "v0.2.2"}),
        }
        for name, service in cases.items():
            with self.subTest(name):
                self.serve(**service)
                prog = self.launch()
                main = self.wait_main_window(prog)
                self.wait_reply(prog)
                self.assertEqual(self.questions(), [])
                self.assertEqual(self.archive_requests(), [])
                self.display.close_window(main)
                self.assertEqual(prog.wait(30), 0)
                self.assertEqual(prog.stderr(), "")
                self.assert_unchanged()

    def make_release(self, name, entries_from, extra=None, tamper=False, change=None):
        """A signed archive of its own and a manifest offering it as 0.2.4.
        entries_from: the bundle to pack, or None for an archive without
        entries. extra: (name inside the bundle, stored name) of one more
        entry, made by tar's name transform. tamper: the served bytes differ
        from the signed ones. change: called with the staged bundle before
        it is packed."""
        work = os.path.join(self.box.path, name)
        os.makedirs(work)
        staged = os.path.join(work, "Quilo.app")
        archive = os.path.join(work, "Quilo_0.2.4.app.tar.gz")
        argv = ["tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-czf", archive, "-C", work]
        if entries_from is None:
            sh(*argv, "-T", "/dev/null")
        else:
            shutil.copytree(entries_from, staged, symlinks=True)
            if change:
                change(staged)
            if extra:
                inside, stored = extra
                with open(os.path.join(staged, inside), "w") as f:
                    f.write("escaped\n")
                argv += ["-P", f"--transform=s,^Quilo.app/{inside}$,{stored},"]
            sh(*argv, "Quilo.app")
        sh("minisign", "-S", "-s", self.key, "-m", archive, "-t", "version:0.2.4", stdin=subprocess.DEVNULL)
        with open(archive + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        if tamper:
            with open(archive, "ab") as f:
                f.write(b"\0")
        manifest = json.loads(json.dumps(self.manifest))
        manifest["platforms"][self.platform]["signature"] = signature
        return archive, manifest

    def test_a_failed_download_or_installation_is_one_line_and_keeps_the_old_version(self):
        dotdot = self.make_release("dotdot", self.new_bundle, extra=("zz-escape", "Quilo.app/../../escaped"))
        tampered = self.make_release("tampered", self.new_bundle, tamper=True)
        # Signed archives that hold no application to run: the old one stays.
        empty = self.make_release("empty", None)
        no_exe = self.make_release("no-exe", self.new_bundle,
                                   change=lambda app: os.remove(os.path.join(app, "Contents", "MacOS", "quilo")))
        # The name it gives holds a line feed: the failure is one line all the same.
        plist_wrong = self.make_release("plist-wrong", self.new_bundle,
                                        change=lambda app: self.name_executable(app, "quilo\nnext"))
        # Info.plist nested as deep as its size bound allows, XML and binary,
        # naming after the nesting an executable that is not there: the
        # reader gets through the whole depth, and the bundle is refused.
        deep_xml = self.make_release("plist-deep-xml", self.new_bundle,
                                     change=lambda app: self.nest_info_plist(app, self.xml_plist))
        deep_binary = self.make_release("plist-deep-binary", self.new_bundle,
                                        change=lambda app: self.nest_info_plist(app, self.binary_plist))
        cases = {
            "signature does not verify": (dict(archive=tampered[0], manifest=tampered[1]),
                                          "The signature verification failed"),
            "download fails": (dict(archive_status=404), "404"),
            "archive with a .. entry": (dict(archive=dotdot[0], manifest=dotdot[1]), "escaped"),
            "empty archive": (dict(archive=empty[0], manifest=empty[1]),
                              "the update archive holds no application bundle: Contents/Info.plist is missing"),
            "bundle without its executable": (
                dict(archive=no_exe[0], manifest=no_exe[1]),
                "the update archive holds no application bundle: Contents/MacOS/quilo is missing"),
            "Info.plist names a missing file": (
                dict(archive=plist_wrong[0], manifest=plist_wrong[1]),
                "the update archive holds no application bundle: Contents/MacOS/quilonext is missing"),
            "Info.plist nested as deep as 64 KiB allow, XML": (
                dict(archive=deep_xml[0], manifest=deep_xml[1]),
                "the update archive holds no application bundle: Contents/MacOS/quilo-after-the-nesting is missing"),
            "Info.plist nested as deep as 64 KiB allow, binary": (
                dict(archive=deep_binary[0], manifest=deep_binary[1]),
                "the update archive holds no application bundle: Contents/MacOS/quilo-after-the-nesting is missing"),
        }
        for name, (service, says) in cases.items():
            with self.subTest(name):
                self.serve(**service)
                prog = self.launch()
                main = self.wait_main_window(prog)
                wid = self.wait_question(prog)
                self.wait_question_armed(wid)
                self.press(wid, "accept")
                lines = poll(lambda: prog.stderr().splitlines(), 60, what="the failure line")
                self.assertTrue(lines[0].startswith(FAILURE), lines)
                self.assertIn(says, lines[0])
                self.assertTrue(prog.running())
                self.assertEqual(len(self.archive_requests()), 1)
                self.assert_unchanged()
                try:
                    poll(lambda: not self.temporary_files(), 30, what="the temporary folder to empty")
                except HarnessError:
                    self.fail(f"files left in the temporary folder: {self.temporary_files()}")
                self.assertEqual(glob.glob(os.path.join(self.box.path, "**", "escaped"), recursive=True), [])
                self.display.close_window(main)
                self.assertEqual(prog.wait(30), 0, prog.stderr())
                # The whole of what it said, now that it has ended: one line.
                self.assertEqual(prog.stderr().splitlines(), lines[:1])

    INFO_PLIST_BOUND = 64 * 1024

    def nest_info_plist(self, app, make):
        """Replaces the bundle's Info.plist with the deepest that make(depth)
        makes within the bound the installation reads."""
        fits, too_deep = 0, 1
        while len(make(too_deep)) <= self.INFO_PLIST_BOUND:
            fits, too_deep = too_deep, too_deep * 2
        while too_deep - fits > 1:
            middle = (fits + too_deep) // 2
            if len(make(middle)) <= self.INFO_PLIST_BOUND:
                fits = middle
            else:
                too_deep = middle
        path = os.path.join(app, "Contents", "Info.plist")
        with open(path, "wb") as f:
            f.write(make(fits))
        # The reader, not the size check, has to deal with it.
        self.assertLessEqual(os.path.getsize(path), self.INFO_PLIST_BOUND)

    @staticmethod
    def xml_plist(depth, executable="quilo-after-the-nesting"):
        """A dict of arrays nested depth deep, then CFBundleExecutable."""
        return (b'<plist version="1.0"><dict><key>x</key>' + b"<array>" * depth + b"</array>" * depth +
                b"<key>CFBundleExecutable</key><string>" + executable.encode() + b"</string></dict></plist>\n")

    @staticmethod
    def binary_plist(depth, executable="quilo-after-the-nesting"):
        """The same as a binary property list."""
        # Objects: 0 the dict, 1 "x", 2 "CFBundleExecutable", 3 the name,
        # then the arrays, each holding the next.
        count = 4 + depth
        ref_size = 1 if count <= 0x100 else 2 if count <= 0x10000 else 4

        def ref(i):
            return i.to_bytes(ref_size, "big")

        def ascii(text):
            data = text.encode()
            return (bytes([0x50 | len(data)]) if len(data) < 15 else bytes([0x5F, 0x10, len(data)])) + data

        objects = [b"\xd2" + ref(1) + ref(2) + ref(4) + ref(3), ascii("x"), ascii("CFBundleExecutable"),
                   ascii(executable)]
        objects += [b"\xa1" + ref(4 + k + 1) for k in range(depth - 1)] + [b"\xa0"]
        data = b"bplist00"
        offsets = []
        for obj in objects:
            offsets.append(len(data))
            data += obj
        table = len(data)
        offset_size = next(n for n in (1, 2, 3, 4) if table < 1 << (8 * n))
        data += b"".join(o.to_bytes(offset_size, "big") for o in offsets)
        return (data + bytes(6) + bytes([offset_size, ref_size]) + count.to_bytes(8, "big") + bytes(8) +
                table.to_bytes(8, "big"))

    @staticmethod
    def name_executable(app, name):
        """Makes the bundle's Info.plist name another executable."""
        path = os.path.join(app, "Contents", "Info.plist")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        start = text.index("<key>CFBundleExecutable</key>")
        value = text.index("<string>", start) + len("<string>")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text[:value] + name + text[text.index("</string>", value):])

    def test_a_refused_privileged_step_is_one_line_and_keeps_the_old_version(self):
        """The bundle in a folder of root's, the program run by another user:
        the move goes through the real pkexec, which finds no polkit
        authority here. Whatever pkexec says stays out of the program's
        output but for the end of the one failure line."""
        if not shutil.which("setpriv") or not shutil.which("pkexec"):
            self.skipTest("setpriv or pkexec is missing")
        if os.geteuid() != 0:
            self.skipTest("needs root to hand the sandbox to another user")
        if os.path.exists("/run/dbus/system_bus_socket"):
            self.skipTest("a system bus runs here: pkexec might ask a real authority")
        uid = 4242
        self.box.chown(uid, uid)
        apps = os.path.dirname(self.app_dir)
        for root, dirs, files in os.walk(apps):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), 0, 0)
        os.chown(apps, 0, 0)
        os.chmod(apps, 0o755)
        # The display's accessibility bus is root's: GTK would warn that it
        # cannot reach it, which is no part of the update.
        prog = self.display.launch([self.exe], self.box, ca=self.ca, name="quilo", env={"NO_AT_BRIDGE": "1"},
                                   prefix=["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"])
        self.programs.append(prog)
        main = self.wait_main_window(prog)
        wid = self.wait_question(prog)
        time.sleep(1.2)
        self.press(wid, "accept")
        poll(lambda: [l for l in prog.stderr().splitlines() if l.startswith(FAILURE)], 30, what="the failure line")
        time.sleep(1.0)
        lines = prog.stderr().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(FAILURE + "Failed to move the new app into place"), lines)
        self.assertTrue(prog.running())
        self.assertEqual(len(self.archive_requests()), 1)
        self.assert_unchanged()
        self.assert_nothing_left()
        self.display.close_window(main)
        self.assertEqual(prog.wait(15), 0, prog.stderr())

    def test_return_typed_into_the_page_as_the_question_appears_does_not_consent(self):
        self.serve(hold_manifest=True, archive_status=404)
        prog = self.launch()
        main = self.wait_main_window(prog)
        poll(lambda: self.reports("loaded"), 60, what="the dashboard")
        # The pointer rests where the question will appear, over the page,
        # and with no window manager the keyboard follows the pointer.
        x, y, w, h = self.display.geometry(main)
        self.display.click(x + w // 2, y + h // 2)
        poll(lambda: self.reports("focus"), 30, what="the page's text area to take the focus")
        # The user types Return into the page while the check is under way
        # (its answer is held back, so no question can be there yet)...
        self.display.xdotool("key", "Return")
        poll(lambda: self.keys_through("Enter"), 30, what="the page to see the Return")
        # ... and once more just as the question appears: typed at its
        # MapNotify, the key lands in the question's first moments.
        with self.display.watch_maps() as watch:
            poll(lambda: self.manifest_requests(), 60, what="the manifest request")
            self.svc.release("manifest")
            wid = watch.wait(f"^{QUESTION_TITLE}$", keys=["Return"])
        # A key for the page, away from the question: once the page has it,
        # the program has handled the Return before it too.
        qx, qy, qw, qh = self.display.geometry(wid)
        px, py = x + 20, y + h - 20
        self.assertFalse(qx <= px < qx + qw and qy <= py < qy + qh, "the question covers the whole page")
        self.display.xdotool("mousemove", px, py, "key", "x")
        keys = poll(lambda: self.keys_through("x"), 30, what="the page to see the x")
        self.assertEqual(keys, ["Enter", "x"], "the Return typed as the question appeared went to the page")
        self.assertEqual(self.questions(), [wid], "the question went away")
        self.assertEqual(self.archive_requests(), [])
        self.assertTrue(prog.running())
        self.assert_unchanged()
        # Once the user has turned to the question, Return answers with its
        # default button (here the download then fails: one line, no change).
        self.wait_question_armed(wid)
        self.display.click(qx + qw // 2, qy + 20)
        self.display.xdotool("key", "Return")
        poll(lambda: self.archive_requests(), 30, what="consent by Return in the focused question")
        poll(lambda: prog.stderr(), 30, what="the failure line")
        self.assertTrue(prog.stderr().startswith(FAILURE), prog.stderr())
        self.assert_unchanged()

    def keys_through(self, key):
        """The keys the page reported, in the order it saw them, up to its
        first `key`, once every report up to that one has come (None before:
        beacons may arrive out of order)."""
        seen = {r["n"]: r["key"] for r in self.reports("key")}
        last = min((n for n, k in seen.items() if k == key), default=None)
        if last is None or any(n not in seen for n in range(1, last + 1)):
            return None
        return [seen[n] for n in range(1, last + 1)]

    def reports(self, kind):
        out = []
        for r in self.on_entry_port("/__report"):
            try:
                body = json.loads(r["body"])
            except ValueError:
                continue
            if body.get("kind") == kind:
                out.append(body)
        return out

    def on_entry_port(self, path_prefix):
        return [r for r in self.svc.requests() if r["port"] == self.port and r["path"].startswith(path_prefix)]

    def test_an_http_endpoint_fails_the_set_up_step(self):
        prog = self.launch(env("QUILO_UPDATE_HTTP"))
        self.assertEqual(prog.wait(60), 101)
        self.assertIn("Failed to setup app: error encountered during setup hook: failed to initialize plugin "
                      "`updater`: The configured updater endpoint must use a secure protocol like `https`.",
                      prog.stderr())
        self.assertEqual(self.on_update_port("/"), [])
        self.assertEqual(self.display.find_windows("^Quilo$"), [])

    def test_a_build_without_the_updater_never_contacts_the_update_service(self):
        prog = self.launch(env("QUILO_UPDATE_OFF"))
        main = self.wait_main_window(prog)
        poll(lambda: self.reports("loaded"), 60, what="the dashboard")
        time.sleep(2.0)
        self.assertEqual(self.on_update_port("/"), [])
        self.assertEqual(self.questions(), [])
        self.display.close_window(main)
        self.assertEqual(prog.wait(30), 0)
        self.assertEqual(prog.stderr(), "")


if __name__ == "__main__":
    unittest.main()
