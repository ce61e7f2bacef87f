"""The page bridge in the real web view: the invoke script, the key check,
the access check by the calling page's origin, the served commands, the
asset protocol and the dialog facility's page script.

Each test class starts bridge-e2e-host (a window of the real window shell
with the product's permission tables) once, on a virtual display in a
throw-away home, lets it run all the class's probes in the page and reads
what they returned; the test methods look at their part of it."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from harness import Display, Sandbox, Service, TestCA, free_port  # noqa: E402

ASSET_PAGE = "sash://localhost/index.html"
IDENTIFIER = "com.quiloworks.quilobridgetest.desktop"

# Each probe settles a promise into {"ok": value} or {"err": reason}.
SETTLE = "const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));\n"


def invoke(cmd, args=None, where="window"):
    call = f"{where}.__SASH_BRIDGE__.invoke({json.dumps(cmd)}" + (f", {json.dumps(args)})" if args else ")")
    return SETTLE + f"return await settle({call});"


def forged(message, where="window"):
    return SETTLE + f"return await settle({where}.webkit.messageHandlers.sash_ipc.postMessage({json.dumps(message)}));"


def refusal(cmd):
    return {"err": f"Command {cmd} not allowed by ACL"}


# alert and confirm are replaced; each returns at once, confirm with false.
DIALOGS = """
const t0 = performance.now();
const a = alert("x");
const c = confirm("x");
return { alert: a === undefined ? "undefined" : a, confirm: c, ms: performance.now() - t0,
         native: /\\[native code\\]/.test(String(window.confirm)) };
"""


def host():
    path = os.environ.get("QUILO_BRIDGE_HOST")
    if not path:
        raise unittest.SkipTest("QUILO_BRIDGE_HOST is not set (run through ctest)")
    return path


class Shared:
    """One test CA and one HTTPS test service for the whole file."""
    ca = svc = None
    port = None

    @classmethod
    def start(cls):
        if cls.ca:
            return
        cls.ca = TestCA()
        cls.port = free_port()
        page = ("<!doctype html><title>Service</title><p>service page</p>"
                "<iframe src='/frame.html'></iframe>")
        frame = "<!doctype html><p>frame</p>"
        cls.svc = Service(cls.ca, https=[cls.port], routes={
            "routes": [{"path": "/frame.html", "body": frame, "headers": {"Content-Type": "text/html"}}],
            "fallback": {"body": page, "headers": {"Content-Type": "text/html"}}})

    @classmethod
    def stop(cls):
        if cls.svc:
            cls.svc.stop()
        if cls.ca:
            cls.ca.cleanup()
        cls.ca = cls.svc = None


def tearDownModule():
    Shared.stop()


def run_probes(label, address, probes):
    """({name: value} of every probe, number of script dialogs, output) of one run."""
    exe = host()
    Shared.start()
    with Sandbox() as box:
        spec = os.path.join(box.path, "probes.json")
        with open(spec, "w", encoding="utf-8") as f:
            json.dump([{"name": n, "body": b} for n, b in probes.items()], f)
        # A display of its own for each run: nothing an earlier run left
        # behind (its web processes end after it) shares the X server.
        with Display() as display:
            prog = display.launch([exe, label, address, spec], box, ca=Shared.ca, name="bridge-host")
            try:
                status = prog.wait(60)
            finally:
                prog.kill()  # and whatever it left in its process group
            out, err = prog.stdout(), prog.stderr()
    output = f"status {status}\n{out}\n{err}"
    if status != 0:
        raise AssertionError(f"host failed: {output}")
    lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    results = {l["name"]: l.get("value", l.get("script_error")) for l in lines if "name" in l}
    if set(results) != set(probes):
        raise AssertionError(f"missing probes: {output}")
    dialogs = next(l["script_dialogs"] for l in lines if "script_dialogs" in l)
    return results, dialogs, output


class BridgeCase(unittest.TestCase):
    LABEL = "main"
    PROBES = {}

    @classmethod
    def address(cls):
        return ASSET_PAGE

    @classmethod
    def setUpClass(cls):
        cls.r, cls.dialogs, cls.output = run_probes(cls.LABEL, cls.address(), cls.PROBES)


class LocalPageInMain(BridgeCase):
    """The asset page, local, in a window labelled "main"."""
    PROBES = {
        "version": invoke("plugin:app|version"),
        "name": invoke("plugin:app|name"),
        "identifier": invoke("plugin:app|identifier"),
        "sash_version": invoke("plugin:app|sash_version"),
        "bundle_type": invoke("plugin:app|bundle_type"),
        "multiple_windows": invoke("plugin:app|supports_multiple_windows"),
        "title": invoke("plugin:window|title"),
        "scale_factor": invoke("plugin:window|scale_factor"),
        "inner_size": invoke("plugin:window|inner_size"),
        "granted_not_served": invoke("plugin:window|is_focused"),
        "tray_not_served": invoke("plugin:tray|new"),
        "print": invoke("plugin:webview|print"),
        "message": invoke("plugin:dialog|message", {"message": "hi"}),
        "confirm_cmd": invoke("plugin:dialog|confirm", {"message": "hi"}),
        "core_prefix": invoke("plugin:core:window|title"),
        "upper_case": invoke("plugin:Window|title"),
        "channel_fetch": invoke("plugin:__SASH_CHANNEL__|fetch", {"id": 1}),
        "own_command": invoke("greet"),
        "page": "return { href: location.href, text: document.body.textContent.trim() };",
        "no_key": forged({"cmd": "plugin:app|version", "args": {}}),
        "wrong_key": forged({"cmd": "plugin:app|version", "args": {}, "key": "0" * 64}),
        "key_not_text": forged({"cmd": "plugin:app|version", "args": {}, "key": 7}),
        "not_an_object": forged("plugin:app|version"),
        "dialogs": DIALOGS,
        # Last: the page tries to take the bridge away.
        "bridge_is_fixed": ("try { window.__SASH_BRIDGE__ = null; } catch (e) {}\n"
                            "try { delete window.__SASH_BRIDGE__; } catch (e) {}\n"
                            + invoke("plugin:app|version")),
    }

    def test_asset_page_served(self):
        self.assertEqual(self.r["page"], {"href": ASSET_PAGE, "text": "Quilo を読み込んでいます…"})

    def test_served_queries(self):
        r = self.r
        self.assertEqual(r["version"], {"ok": "0.2.3"})
        self.assertEqual(r["name"], {"ok": "Quilo"})
        self.assertEqual(r["identifier"], {"ok": IDENTIFIER})
        self.assertEqual(r["sash_version"], {"ok": "0.2.3"})
        self.assertEqual(r["bundle_type"], {"ok": None})
        self.assertEqual(r["multiple_windows"], {"ok": True})
        self.assertEqual(r["title"], {"ok": "Bridge test"})
        self.assertEqual(r["scale_factor"], {"ok": 1})
        size = r["inner_size"]["ok"]
        self.assertGreater(size["width"], 0)
        self.assertGreater(size["height"], 0)

    def test_granted_but_not_served(self):
        for name in ("granted_not_served", "tray_not_served"):
            self.assertEqual(self.r[name], {"err": "command not served"}, name)
        self.assertEqual(self.r["channel_fetch"], {"err": "channel not found"})
        self.assertEqual(self.r["own_command"], {"err": "command greet not found"})

    def test_commands_without_a_grant_refused(self):
        for name, cmd in (("print", "plugin:webview|print"), ("message", "plugin:dialog|message"),
                          ("confirm_cmd", "plugin:dialog|confirm"), ("core_prefix", "plugin:core:window|title"),
                          ("upper_case", "plugin:Window|title")):
            self.assertEqual(self.r[name], refusal(cmd), name)

    def test_calls_without_the_key_refused(self):
        for name in ("no_key", "wrong_key", "key_not_text", "not_an_object"):
            self.assertEqual(self.r[name], {"ok": {"ok": False, "error": "invalid invoke key"}}, name)
        self.assertEqual(self.r["bridge_is_fixed"], {"ok": "0.2.3"})

    def test_alert_and_confirm_show_nothing(self):
        d = self.r["dialogs"]
        self.assertEqual(d["alert"], "undefined")
        self.assertIs(d["confirm"], False)
        self.assertFalse(d["native"], "confirm is still the browser's own")
        self.assertLess(d["ms"], 1000)
        self.assertEqual(self.dialogs, 0)


class LocalPageInOtherWindow(BridgeCase):
    """The same local page in a window whose label is not "main"."""
    LABEL = "Main"
    PROBES = {"version": invoke("plugin:app|version"), "title": invoke("plugin:window|title"),
              "own_command": invoke("greet")}

    def test_every_plugin_command_refused(self):
        self.assertEqual(self.r["version"], refusal("plugin:app|version"))
        self.assertEqual(self.r["title"], refusal("plugin:window|title"))
        # Not checked: a local page's command of its own, which does not exist.
        self.assertEqual(self.r["own_command"], {"err": "command greet not found"})


FRAME = "document.querySelector('iframe').contentWindow"
FRAME_LOADED = ("await new Promise((done) => { const f = document.querySelector('iframe');"
                " if (f.contentDocument && f.contentDocument.readyState === 'complete') done();"
                " else f.addEventListener('load', () => done()); });\n")


class ServicePage(BridgeCase):
    """A service page (remote) over HTTPS in the window "main"."""
    PROBES = {
        "version": invoke("plugin:app|version"),
        "title": invoke("plugin:window|title"),
        "message": invoke("plugin:dialog|message", {"message": "hi"}),
        "own_command": invoke("greet"),
        "channel_fetch": invoke("plugin:__SASH_CHANNEL__|fetch", {"id": 1}),
        "forged": forged({"cmd": "plugin:app|version", "args": {}, "key": "f" * 64}),
        "page": "return location.href;",
        "dialogs": DIALOGS,
        "frame_call": FRAME_LOADED + invoke("plugin:app|version", where=FRAME),
        "frame_own_command": FRAME_LOADED + invoke("greet", where=FRAME),
        "frame_channel_fetch": FRAME_LOADED + invoke("plugin:__SASH_CHANNEL__|fetch", {"id": 1}, where=FRAME),
        "frame_cmd_not_text": FRAME_LOADED + SETTLE + f"return await settle({FRAME}.__SASH_BRIDGE__.invoke(7));",
        "cmd_not_text": SETTLE + "return await settle(window.__SASH_BRIDGE__.invoke(7));",
        "frame_confirm": FRAME_LOADED + f"return {FRAME}.confirm('x');",
    }

    @classmethod
    def address(cls):
        Shared.start()
        return f"https://localhost:{Shared.port}/dashboard"

    def test_every_command_refused(self):
        r = self.r
        self.assertEqual(r["page"], self.address())
        self.assertEqual(r["version"], refusal("plugin:app|version"))
        self.assertEqual(r["title"], refusal("plugin:window|title"))
        self.assertEqual(r["message"], refusal("plugin:dialog|message"))
        self.assertEqual(r["own_command"], refusal("greet"))
        self.assertEqual(r["forged"], {"ok": {"ok": False, "error": "invalid invoke key"}})

    def test_channel_fetch_not_checked(self):
        self.assertEqual(self.r["channel_fetch"], {"err": "channel not found"})

    def test_alert_and_confirm_show_nothing(self):
        self.assertEqual(self.r["dialogs"]["alert"], "undefined")
        self.assertIs(self.r["dialogs"]["confirm"], False)
        self.assertFalse(self.r["dialogs"]["native"])
        self.assertEqual(self.dialogs, 0)

    def test_sub_frames_hold_no_key(self):
        # Refused as the top frame's calls are, so that a page cannot tell
        # from the answer whether it runs in a sub-frame.
        self.assertEqual(self.r["frame_call"], refusal("plugin:app|version"))
        self.assertEqual(self.r["frame_own_command"], refusal("greet"))
        self.assertEqual(self.r["frame_channel_fetch"], refusal("plugin:__SASH_CHANNEL__|fetch"))
        self.assertEqual(self.r["frame_cmd_not_text"], self.r["cmd_not_text"])
        self.assertEqual(self.r["cmd_not_text"], {"err": "invalid command call: cmd is not a string"})
        self.assertIs(self.r["frame_confirm"], False)


if __name__ == "__main__":
    unittest.main()
