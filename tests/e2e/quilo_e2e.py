"""What the end-to-end tests of the real program share: the test deployment's
compiled-in addresses, the test service with the test pages, launching the
program in a sandbox home with the opener recorder, and clicking at the
positions the pages report."""

import json
import os
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from harness import Display, HarnessError, Sandbox, Service, TestCA, poll  # noqa: E402,F401

# Compiled into the test deployments (tests/e2e/CMakeLists.txt).
PORT = 18443          # the entry address's port
PORT2 = 18444         # a second HTTPS port of the same service
HTTP_PORT = 18080     # the same service over plain HTTP
IDENTIFIER = "com.quiloworks.quilotest.desktop"
ENTRY = f"https://localhost:{PORT}/dashboard"
TITLE = "Quilo"

PAGES = os.path.join(HERE, "pages")


def program(key):
    """The path of a test deployment's executable, given by CTest."""
    path = os.environ.get(key)
    if not path:
        raise unittest.SkipTest(f"{key} is not set (run through ctest)")
    return path


def page_routes(extra=()):
    """Every path of every host serves the links page, except the named
    pages; extra routes come first."""
    def page(path, name, ctype="text/html; charset=utf-8"):
        return {"path": path, "body_file": os.path.join(PAGES, name), "headers": {"Content-Type": ctype}}
    return {
        "routes": [*extra,
                   page("/probe.js", "probe.js", "application/javascript"),
                   page("/frame.html", "frame.html")],
        "fallback": {"body_file": os.path.join(PAGES, "links.html"),
                     "headers": {"Content-Type": "text/html; charset=utf-8"}},
    }


class QuiloCase(unittest.TestCase):
    """One test CA, one test service on the deployment's ports and one
    virtual display per test class."""

    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA(extra_names=["notlocalhost"])
        cls.addClassCleanup(cls.ca.cleanup)
        cls.svc = Service(cls.ca, https=[PORT, PORT2], http=[HTTP_PORT], routes=page_routes())
        cls.addClassCleanup(cls.svc.stop)
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)

    def setUp(self):
        self.svc.set_routes(page_routes())
        self.svc.clear_log()
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.kill()

    # Launching ------------------------------------------------------------

    def launch(self, box, exe=None, env=None, drop_env=(), prefix=()):
        """Starts the test deployment in the sandbox home, the opener
        recorder writing to <sandbox>/opener.log."""
        exe = exe or program("QUILO_E2E_APP")
        env = {"QUILO_OPENER_LOG": self.opener_log(box), **(env or {})}
        prog = self.display.launch([exe], box, ca=self.ca, env=env, drop_env=drop_env, prefix=prefix,
                                   name="quilo")
        self.programs.append(prog)
        return prog

    @staticmethod
    def opener_log(box):
        return os.path.join(box.path, "opener.log")

    def opened(self, box):
        """The addresses handed to the opener so far, in order."""
        try:
            with open(self.opener_log(box), encoding="utf-8") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    @staticmethod
    def tenant_file(box):
        return os.path.join(box.config, IDENTIFIER, "last-tenant")

    def read_tenant_file(self, box):
        try:
            with open(self.tenant_file(box), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write_tenant_file(self, box, content):
        path = self.tenant_file(box)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)

    def close(self, prog, win, timeout=30):
        """Closes the window the way a window manager does; the exit status."""
        self.display.close_window(win)
        return prog.wait(timeout)

    # Pages ----------------------------------------------------------------

    def wait_loaded(self, prog, host=None, path=None, after=0, timeout=60):
        """The 'loaded' report of the first top-level page load (from the
        after-th on) whose host (with port) and path (with query) match."""
        seen = []

        def find():
            if not prog.running():
                raise HarnessError(f"the program ended ({prog.proc.returncode}); stderr:\n{prog.stderr()}")
            reports = [r for r in self.svc.reports("loaded") if r.get("top")]
            seen[:] = reports
            for r in reports[after:]:
                if host is not None and r["_host"] != host:
                    continue
                if path is not None and page_path(r["page"]) != path:
                    continue
                return r
            return None
        try:
            return poll(find, timeout, what=f"a page load of {host or '*'}{path or ''}")
        except HarnessError as e:
            raise HarnessError(f"{e}; loads seen: {[r['page'] for r in seen]}") from None

    def loads(self):
        """How many top-level pages have loaded so far."""
        return len([r for r in self.svc.reports("loaded") if r.get("top")])

    def screen_point(self, win, loaded, rect):
        """Where on the screen the centre of a page element is: the web view
        fills the bottom right of the window (a menu bar may sit above it)."""
        x, y, w, h = self.display.geometry(win)
        inner_w, inner_h = loaded["inner"]
        cx, cy = loaded["rects"][rect]
        return x + (w - inner_w) + cx, y + (h - inner_h) + cy

    def click(self, win, loaded, rect, button=1, modifiers=()):
        x, y = self.screen_point(win, loaded, rect)
        self.display.click(x, y, button=button, modifiers=modifiers)

    # The program starts no two openers closer together than a quarter of a
    # second: a test that hands over one address after another keeps that
    # spacing (with room), so that the second is not dropped.
    HAND_OVER_SPACING = 0.35

    def handed_over_now(self):
        """Notes that the opener was just seen handed an address."""
        self._last_hand_over = time.monotonic()

    def keep_hand_over_spacing(self):
        """Waits until a new hand-over may start after the last one noted."""
        last = getattr(self, "_last_hand_over", None)
        if last is not None:
            time.sleep(max(0.0, last + self.HAND_OVER_SPACING - time.monotonic()))

    def hand_over(self, box, win, page, rect):
        """Clicks `rect` and waits for the opener to be handed one more address; that address."""
        before = len(self.opened(box))
        self.keep_hand_over_spacing()
        self.click(win, page, rect)
        poll(lambda: len(self.opened(box)) > before, 15, what=f"the opener to get the address of {rect}")
        self.handed_over_now()
        return self.opened(box)[before:]

    def click_reports(self, load):
        return [r for r in self.svc.reports("click") if r["load"] == load]

    def open_reports(self, load):
        return [r for r in self.svc.reports("open") if r["load"] == load]


def hop_route(host, path, to):
    """A route serving a page that is one link over the whole window, to
    `to`: a click anywhere follows it."""
    body = ('<!doctype html><meta charset="utf-8"><title>hop</title><script src="/probe.js"></script>'
            '<style>body { margin: 0; } a { display: block; position: fixed; inset: 0; }</style>'
            f'<a data-rect="hop" href="{to}">{to}</a>')
    return {"host": host, "path": path, "body": body}


def page_path(address):
    """The path and query of an address."""
    parts = urllib.parse.urlsplit(address)
    return parts.path + ("?" + parts.query if parts.query else "")


def page_requests(svc, host=None):
    """(host, path) of the logged requests for pages: the probe script and
    the reports left out."""
    return [(r["host"], r["path"]) for r in svc.requests()
            if not r["path"].startswith(("/__report", "/probe.js"))
            and (host is None or r["host"] == host)]


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def web_processes(prog):
    """The program's web content processes, by pid."""
    out = set()
    for pid in descendants(prog.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"WebKitWebProcess" in f.read().split(b"\0")[0]:
                    out.add(pid)
        except OSError:
            pass
    return out


def dump(obj):
    return json.dumps(obj, ensure_ascii=False, indent=1)
