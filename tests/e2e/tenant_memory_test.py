"""The tenant memory end to end: navigating across two tenants and back to
the base host rewrites and then deletes `last-tenant`; the next launch opens
the remembered tenant."""

import os
import re
import time
import unittest

from quilo_e2e import PORT, TITLE, QuiloCase, Sandbox, hop_route, page_requests, page_routes, poll

ACME = f"https://acme.localhost:{PORT}"
BETA = f"https://beta.localhost:{PORT}"
BASE = f"https://localhost:{PORT}"
GAMMA = f"https://gamma.localhost:{PORT}"

# Each page is one link to the next.
TOUR = [
    hop_route("localhost", "/dashboard", f"{ACME}/a"),
    hop_route("acme.localhost", "/a", f"{BETA}/b"),
    hop_route("beta.localhost", "/b", f"{BASE}/home"),
    hop_route("localhost", "/home", f"{ACME}/c"),
    hop_route("acme.localhost", "/c", f"{ACME}/d"),
    hop_route("acme.localhost", "/", f"{BASE}/end"),
]


class TenantMemoryTest(QuiloCase):
    def follow(self, prog, win, page, host, path):
        """Clicks the hop page's link; the page it leads to."""
        loads = self.loads()
        self.click(win, page, "hop")
        return self.wait_loaded(prog, host=host, path=path, after=loads)

    def stat(self, box):
        try:
            st = os.stat(self.tenant_file(box))
            return (st.st_ino, st.st_mtime_ns)
        except FileNotFoundError:
            return None

    def test_tenants_are_remembered_forgotten_and_reopened(self):
        self.svc.set_routes(page_routes(TOUR))
        with Sandbox() as box:
            # First launch: acme, beta, the base host, acme twice.
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
            self.assertIsNone(self.read_tenant_file(box))
            page = self.follow(prog, win, page, f"acme.localhost:{PORT}", "/a")
            self.assertEqual(self.read_tenant_file(box), ACME.encode())
            page = self.follow(prog, win, page, f"beta.localhost:{PORT}", "/b")
            self.assertEqual(self.read_tenant_file(box), BETA.encode())
            page = self.follow(prog, win, page, f"localhost:{PORT}", "/home")
            self.assertIsNone(self.read_tenant_file(box))
            page = self.follow(prog, win, page, f"acme.localhost:{PORT}", "/c")
            self.assertEqual(self.read_tenant_file(box), ACME.encode())
            written = self.stat(box)
            time.sleep(0.05)  # a second write would show in the time stamp
            page = self.follow(prog, win, page, f"acme.localhost:{PORT}", "/d")
            self.assertEqual(self.stat(box), written, "the same tenant again writes nothing")
            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(prog.stderr(), "")

            # Second launch: the remembered tenant's origin, confirmed without
            # a write; then the base host forgets it.
            self.svc.clear_log()
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=f"acme.localhost:{PORT}", path="/")
            self.assertEqual(self.stat(box), written)
            page = self.follow(prog, win, page, f"localhost:{PORT}", "/end")
            self.assertIsNone(self.read_tenant_file(box))
            self.assertEqual(self.close(prog, win), 0)

            # Third launch: nothing remembered, the entry address, whose page
            # holds a tenant page in an iframe: sub-frames count too.
            self.svc.clear_log()
            self.svc.set_routes(page_routes([
                {"host": "localhost", "path": "/dashboard",
                 "body": f'<iframe src="https://gamma.localhost:{PORT}/framed"></iframe>'}]))
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            self.svc.wait_request(lambda r: r["path"] == "/dashboard")
            self.svc.wait_request(lambda r: (r["host"], r["path"]) == (f"gamma.localhost:{PORT}", "/framed"))
            self.assertEqual(self.read_tenant_file(box), f"https://gamma.localhost:{PORT}".encode())
            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(self.opened(box), [])


    # The dashboard holds a tenant page in a frame, so the memory holds that
    # tenant when the test begins.
    STYLE = "<style>a, button, div { display: block; width: 300px; height: 40px; }</style>"
    FILE_ROUTE = {"path": "/file", "body": "contents",
                  "headers": {"Content-Type": "application/octet-stream",
                              "Content-Disposition": 'attachment; filename="file.bin"'}}

    def dashboard(self, body):
        return {"host": "localhost", "path": "/dashboard",
                "body": (f'<!doctype html><meta charset="utf-8"><title>d</title><script src="/probe.js"></script>'
                         f'{self.STYLE}<iframe src="{GAMMA}/framed"></iframe>{body}'
                         '<button data-rect="ping" onclick="quiloReport(\'ping\', {})">ping</button>'),
                "headers": {"Content-Type": "text/html; charset=utf-8"}}

    def start_with_framed_tenant(self, box):
        prog = self.launch(box)
        win = self.display.wait_window(f"^{TITLE}$", prog)
        page = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
        poll(lambda: self.read_tenant_file(box) == GAMMA.encode(), 30, what="the framed tenant remembered")
        return prog, win, page

    def test_what_the_engine_downloads_leaves_the_memory_and_the_file_as_they_were(self):
        # Every way a download of the page's own origin can start: the engine
        # makes a download of each, and the handler never hears of them.
        body = (f'<a download data-rect="click" href="{BASE}/file">a click</a>'
                f'<a download data-rect="middle" href="{BASE}/file?middle">a middle click</a>'
                f'<a download id="keyed" href="{BASE}/file?key">a key</a>'
                '<button data-rect="focus" onclick="document.getElementById(\'keyed\').focus()">focus</button>'
                '<button data-rect="export" onclick="const a = document.createElement(\'a\');'
                ' a.download = \'export.csv\'; a.href = \'/file?export\'; a.click()">export</button>'
                '<div data-rect="shadow" id="host"></div>'
                f'<a data-rect="gamma" href="{GAMMA}/top">the framed tenant</a>'
                '<script>document.getElementById("host").attachShadow({mode: "closed"}).innerHTML ='
                f' \'<a download href="{BASE}/file?shadow" style="display:block;height:40px">shadow</a>\';</script>')
        self.svc.set_routes(page_routes([self.dashboard(body), self.FILE_ROUTE]))
        with Sandbox() as box:
            prog, win, page = self.start_with_framed_tenant(box)
            before = self.stat(box)
            loads = self.loads()

            def press_return():
                self.click(win, page, "focus")
                self.display.xdotool("key", "Return")

            ways = [
                ("click", lambda: self.click(win, page, "click")),
                ("middle click", lambda: self.click(win, page, "middle", button=2)),
                ("key", press_return),
                ("script click on an anchor in no document", lambda: self.click(win, page, "export")),
                ("link in a closed shadow root", lambda: self.click(win, page, "shadow")),
            ]
            for n, (what, start) in enumerate(ways, start=1):
                start()
                # What that action made is decided before the click after it.
                self.click(win, page, "ping")
                poll(lambda: len(self.svc.reports("ping")) >= n, 30, what=f"the ping after the {what}")
                self.assertEqual(self.read_tenant_file(box), GAMMA.encode(), what)
                self.assertEqual(self.stat(box), before, what)
            self.assertEqual(self.loads(), loads, "the window stayed on the dashboard")
            # The memory still holds the framed tenant: going there writes nothing.
            self.click(win, page, "gamma")
            self.wait_loaded(prog, host=f"gamma.localhost:{PORT}", path="/top", after=loads)
            self.assertEqual(self.stat(box), before)
            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(self.opened(box), [])
            self.assertEqual(prog.stderr(), "")

    def test_a_download_link_the_engine_follows_is_a_plain_link(self):
        # The engine downloads nothing from another origin: such a link, and
        # one to another scheme, behave as they would without the attribute.
        body = ('<a download data-rect="mailto" href="mailto:desk@example.com">mail</a>'
                f'<a download data-rect="beta" href="{BETA}/b">another tenant</a>')
        beta = {"host": "beta.localhost", "path": "/b",
                "body": ('<!doctype html><title>b</title><script src="/probe.js"></script>' + self.STYLE +
                         f'<a download data-rect="cancelled" href="{BETA}/next"'
                         ' onclick="event.preventDefault(); setTimeout(() => { location.href = this.href; }, 300)">'
                         'cancelled, then followed by the page</a>'),
                "headers": {"Content-Type": "text/html; charset=utf-8"}}
        self.svc.set_routes(page_routes([self.dashboard(body), beta]))
        with Sandbox() as box:
            prog, win, page = self.start_with_framed_tenant(box)
            self.assertEqual(self.hand_over(box, win, page, "mailto"), ["mailto:desk@example.com"])
            loads = self.loads()
            self.click(win, page, "beta")
            page = self.wait_loaded(prog, host=f"beta.localhost:{PORT}", path="/b", after=loads)
            self.assertEqual(self.read_tenant_file(box), BETA.encode())
            # A download link whose click the page cancels is no download:
            # the page's own navigation to it later goes on.
            loads = self.loads()
            self.click(win, page, "cancelled")
            self.wait_loaded(prog, host=f"beta.localhost:{PORT}", path="/next", after=loads)
            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(self.opened(box), ["mailto:desk@example.com"])
            self.assertEqual(prog.stderr(), "")

    def test_a_plain_link_on_the_pages_own_origin_still_keeps_the_memory(self):
        # Asked about once the engine starts it as a page: the base host's
        # own link forgets the framed tenant, a fragment of the frame's page
        # remembers it again.
        framed = {"host": "gamma.localhost", "path": "/framed",
                  "body": (f'<!doctype html><title>f</title><script src="/probe.js"></script>{self.STYLE}'
                           '<a id="fragment" href="#part">a part of the page</a>'
                           '<script>addEventListener("message", () => document.getElementById("fragment").click());'
                           '</script>'),
                  "headers": {"Content-Type": "text/html; charset=utf-8"}}
        body = (f'<a data-rect="home" href="{BASE}/home" target="inner">the base host</a>'
                '<iframe name="inner" src="about:blank"></iframe>'
                '<button data-rect="fragment" onclick="frames[0].postMessage(1, \'*\')">follow</button>')
        self.svc.set_routes(page_routes([self.dashboard(body), framed]))
        with Sandbox() as box:
            prog, win, page = self.start_with_framed_tenant(box)
            self.click(win, page, "home")
            self.svc.wait_request(lambda r: r["path"] == "/home", what="the base host's page in the frame")
            poll(lambda: self.read_tenant_file(box) is None, 30, what="the tenant forgotten")
            # The framed page takes the message only once it has loaded.
            self.svc.wait_report(lambda r: r["kind"] == "loaded" and r["page"] == f"{GAMMA}/framed",
                                 what="the framed tenant page")
            self.click(win, page, "fragment")
            poll(lambda: self.read_tenant_file(box) == GAMMA.encode(), 30, what="the tenant remembered again")
            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(self.opened(box), [])
            self.assertEqual(prog.stderr(), "")

    def test_a_configuration_directory_that_cannot_be_made_gives_one_line_per_change(self):
        self.svc.set_routes(page_routes(TOUR))
        with Sandbox() as box:
            # A plain file where the application's directory belongs.
            with open(os.path.dirname(self.tenant_file(box)), "w"):
                pass
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
            page = self.follow(prog, win, page, f"acme.localhost:{PORT}", "/a")
            page = self.follow(prog, win, page, f"beta.localhost:{PORT}", "/b")
            self.assertEqual(self.close(prog, win), 0)
            line = re.escape(f"前回のテナントを記録できませんでした({self.tenant_file(box)}): ") + r".+ \(os error \d+\)"
            lines = prog.stderr().splitlines()
            self.assertEqual(len(lines), 2, lines)
            for got in lines:
                self.assertRegex(got, "^" + line + "$")

    def test_a_tenant_file_that_is_no_regular_file_or_too_long_does_not_hold_up_the_window(self):
        # The whole window appears at the entry address at once, and the file
        # is left as it was: a value it never gave is not forgotten either.
        oversize = ACME.encode() + b" " * (100 * 1024)  # a usable origin, if it were read whole
        cases = [
            ("fifo", lambda path: os.mkfifo(path, 0o600)),
            ("link to /dev/zero", lambda path: os.symlink("/dev/zero", path)),
            ("oversize", lambda path: open(path, "wb").write(oversize)),
        ]
        for name, make in cases:
            with self.subTest(name), Sandbox() as box:
                self.svc.clear_log()
                os.makedirs(os.path.dirname(self.tenant_file(box)), exist_ok=True)
                make(self.tenant_file(box))
                before = os.lstat(self.tenant_file(box))
                prog = self.launch(box)
                win = self.display.wait_window(f"^{TITLE}$", prog)
                self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
                self.assertEqual(page_requests(self.svc)[0], (f"localhost:{PORT}", "/dashboard"))
                after = os.lstat(self.tenant_file(box))
                self.assertEqual((after.st_ino, after.st_mode, after.st_size),
                                 (before.st_ino, before.st_mode, before.st_size))
                self.assertEqual(self.close(prog, win), 0)
                self.assertEqual(prog.stderr(), "")

    def test_a_linked_tenant_file_is_written_through_the_link_keeping_its_mode(self):
        self.svc.set_routes(page_routes(TOUR))
        with Sandbox() as box:
            link = self.tenant_file(box)
            os.makedirs(os.path.dirname(link))
            target = os.path.join(box.path, "elsewhere", "tenant")
            os.makedirs(os.path.dirname(target))
            with open(target, "wb"):
                pass
            os.chmod(target, 0o600)
            os.symlink(target, link)
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
            self.follow(prog, win, page, f"acme.localhost:{PORT}", "/a")
            self.assertEqual(os.readlink(link), target)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), ACME.encode())
            self.assertEqual(os.stat(target).st_mode & 0o7777, 0o600)
            self.assertEqual(sorted(os.listdir(os.path.dirname(target))), ["tenant"])
            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(prog.stderr(), "")

    def test_a_bind_mounted_tenant_file_is_updated_without_an_error_line(self):
        # As containers mount a single file: last-tenant is a mount point,
        # which no rename may replace, so it is written in place.
        if os.geteuid() != 0:
            self.skipTest("needs a mount namespace of its own: run as root")
        self.svc.set_routes(page_routes(TOUR))
        with Sandbox() as box:
            mount_point = self.tenant_file(box)
            os.makedirs(os.path.dirname(mount_point))
            source = os.path.join(box.path, "host", "last-tenant")
            os.makedirs(os.path.dirname(source))
            for path in (mount_point, source):
                with open(path, "wb"):
                    pass
            mounted = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                       'mount --bind "$1" "$2" || exit 125; shift 2; exec "$@"', "sh", source, mount_point]
            prog = self.launch(box, prefix=mounted)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
            page = self.follow(prog, win, page, f"acme.localhost:{PORT}", "/a")
            with open(source, "rb") as f:
                self.assertEqual(f.read(), ACME.encode())
            page = self.follow(prog, win, page, f"beta.localhost:{PORT}", "/b")
            with open(source, "rb") as f:
                self.assertEqual(f.read(), BETA.encode())
            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(prog.stderr(), "")
            self.assertEqual(sorted(os.listdir(os.path.dirname(mount_point))), ["last-tenant"])
            self.assertEqual(os.path.getsize(mount_point), 0, "the mount point itself is untouched")


if __name__ == "__main__":
    unittest.main()
