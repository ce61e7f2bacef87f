"""The update check end to end: a 0.2.3 bundle laid out in a temporary
folder, the real program under Xvfb, a local HTTPS update service trusted
through a test CA, releases packed by the release script and signed by
minisign, the question answered through the X server."""

import glob
import hashlib
import json
import os
import shutil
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
document.addEventListener("keydown", e => report({kind: "key", key: e.key}));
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
        self.app_dir = os.path.join(self.box.path, "apps", "Quilo.app")
        shutil.copytree(self.old_bundle, self.app_dir, symlinks=True)
        self.exe = os.path.join(self.app_dir, "Contents", "MacOS", "quilo")
        self.installed = tree(self.app_dir)
        self.serve()

    def tearDown(self):
        for p in self.programs:
            p.kill()

    # The service ------------------------------------------------------------

    def serve(self, manifest=None, manifest_status=200, manifest_delay=0.0, archive=None, archive_status=200):
        """The dashboard on the entry port; the manifest (the 0.2.4 release
        unless given) and the archive on the update port."""
        path = os.path.join(self.box.path, "latest.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(self.manifest if manifest is None else manifest, f)
        self.svc.set_routes({"routes": [
            {"path": MANIFEST_PATH, "status": manifest_status, "body_file": path, "delay": manifest_delay,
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

    def wait_question(self, prog, timeout=20):
        return self.display.wait_window(f"^{QUESTION_TITLE}$", prog, timeout=timeout)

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

    def assert_nothing_left(self):
        self.assertEqual(os.listdir(self.box.tmp), [], "files left in the temporary folder")
        self.assertEqual(os.listdir(os.path.dirname(self.app_dir)), ["Quilo.app"])

    def wait_reply(self, prog):
        """Waits until the update service has answered the first manifest
        request and the program has had a moment to act on it."""
        poll(lambda: self.manifest_requests(), 20, what="the manifest request")
        time.sleep(1.5)
        self.assertTrue(prog.running(), prog.stderr())

    # Tests ------------------------------------------------------------------

    def test_consent_installs_and_relaunches_the_new_version_from_the_same_path(self):
        prog = self.launch()
        first = poll(lambda: self.manifest_requests(), 20, what="the manifest request")[0]
        self.assertEqual(first["path"], MANIFEST_PATH + "?v=0.2.3")
        wid = self.wait_question(prog)
        time.sleep(1.2)  # the question takes no key or click before it has been seen
        shot = self.screenshot("update-question.png")
        self.assertTrue(os.path.getsize(shot) > 0)
        self.press(wid, "accept")

        # The old process ends with 0 and the new one asks as 0.2.4.
        self.assertEqual(prog.wait(20), 0, prog.stderr())
        poll(lambda: [r for r in self.manifest_requests() if r["path"] == MANIFEST_PATH + "?v=0.2.4"], 20,
             what="the relaunched version's manifest request")
        self.assertEqual(len(self.archive_requests()), 1)
        self.assertEqual(prog.stderr(), "")
        self.assertEqual(tree(self.app_dir), tree(self.new_bundle))
        with open(os.path.join(self.app_dir, "Contents", "Info.plist"), encoding="utf-8") as f:
            self.assertIn("<string>0.2.4</string>", f.read())
        self.assert_nothing_left()
        # 0.2.4 is not newer than itself: the new version does not ask.
        time.sleep(1.5)
        self.assertEqual(self.questions(), [])


if __name__ == "__main__":
    unittest.main()
