"""Start-up of the real program: the one window, the start address chosen
from `last-tenant`, cookies across launches, no home directory."""

import os
import shutil
import unittest

from quilo_e2e import PAGES, PORT, TITLE, QuiloCase, Sandbox, page_requests, page_routes

ARTIFACTS = os.environ.get("QUILO_E2E_ARTIFACTS")


class WindowTest(QuiloCase):
    def test_one_centred_window_at_the_entry_address_closes_with_status_0(self):
        with Sandbox() as box:
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            loaded = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
            self.assertEqual(page_requests(self.svc)[0], (f"localhost:{PORT}", "/dashboard"))

            self.assertEqual(self.display.window_name(win), TITLE)
            self.assertEqual([name for _, name in self.display.toplevel_windows()], [TITLE])
            x, y, w, h = self.display.geometry(win)
            self.assertEqual(loaded["inner"], [1440, 900], "the web view's inner size")
            self.assertEqual(w, 1440)
            sw, sh = self.display.size
            self.assertLessEqual(abs(x - (sw - w) // 2), 1, f"centred horizontally: {x},{y} {w}x{h}")
            self.assertLessEqual(abs(y - (sh - h) // 2), 1, f"centred vertically: {x},{y} {w}x{h}")
            min_w, min_h = self.display.min_size(win)
            # The minimum is the web view's 800x600 plus whatever sits above it.
            self.assertEqual((min_w, min_h - (h - loaded["inner"][1])), (800, 600))

            if ARTIFACTS:
                os.makedirs(ARTIFACTS, exist_ok=True)
                self.display.screenshot(os.path.join(ARTIFACTS, "main-window.png"))

            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(prog.stderr(), "")
            self.assertEqual(self.opened(box), [])

    def test_a_cookie_of_the_service_is_sent_again_after_a_restart(self):
        self.svc.set_routes(page_routes([
            {"path": "/dashboard", "body_file": os.path.join(PAGES, "links.html"),
             "set_cookie": ["quilo_session=e2e-42; Max-Age=86400; Path=/; Secure; HttpOnly"]}]))
        with Sandbox() as box:
            for launch in range(2):
                self.svc.clear_log()
                prog = self.launch(box)
                win = self.display.wait_window(f"^{TITLE}$", prog)
                req = self.svc.wait_request(lambda r: r["path"] == "/dashboard")
                cookie = req["headers"].get("Cookie", "")
                self.wait_loaded(prog, path="/dashboard")
                if launch == 0:
                    self.assertNotIn("quilo_session", cookie)
                else:
                    self.assertIn("quilo_session=e2e-42", cookie.split("; "))
                self.assertEqual(self.close(prog, win), 0)


class StartAddressTest(QuiloCase):
    """The start address from `last-tenant`, and what the first load then
    does to the file."""

    ENTRY_LOAD = (f"localhost:{PORT}", "/dashboard")
    UNCHANGED, DELETED = "unchanged", "deleted"

    CASES = [
        # content of last-tenant, first page requested, the file afterwards
        (b" https://acme.localhost:18443 \n", ("acme.localhost:18443", "/"), UNCHANGED),
        (b"https://deep.acme.localhost:18444", ("deep.acme.localhost:18444", "/"), UNCHANGED),
        (b"http://x.localhost:18080", ("x.localhost:18080", "/"), UNCHANGED),
        (b"https://acme.localhost:18443/inbox?x=1", ("acme.localhost:18443", "/inbox?x=1"),
         b"https://acme.localhost:18443"),
        (b"https://localhost:18443", ENTRY_LOAD, DELETED),
        (b"https://127.0.0.1:18443", ENTRY_LOAD, DELETED),
        (b"https://notlocalhost:18443", ENTRY_LOAD, DELETED),
        (b"ftp://acme.localhost", ENTRY_LOAD, DELETED),
        (b"", ENTRY_LOAD, UNCHANGED),
        (b" \t\r\n ", ENTRY_LOAD, UNCHANGED),
        (b"\xff\xfehttps://acme.localhost:18443", ENTRY_LOAD, UNCHANGED),
        (None, ENTRY_LOAD, UNCHANGED),
    ]

    def test_remembered_tenant_or_entry_address(self):
        for content, first, after in self.CASES:
            with self.subTest(content=content), Sandbox() as box:
                self.svc.clear_log()
                if content is not None:
                    self.write_tenant_file(box, content)
                prog = self.launch(box)
                win = self.display.wait_window(f"^{TITLE}$", prog)
                # The navigation handler has run before the first request.
                self.svc.wait_request(lambda r: (r["host"], r["path"]) == first, what=f"a request of {first}")
                self.assertEqual(page_requests(self.svc)[0], first)
                if after == self.UNCHANGED:
                    expected = content
                elif after == self.DELETED:
                    expected = None
                else:
                    expected = after
                self.assertEqual(self.read_tenant_file(box), expected)
                self.assertEqual(self.close(prog, win), 0)
                self.assertEqual(prog.stderr(), "")

    def test_no_home_directory_prints_the_line_and_opens_the_entry_address(self):
        if not shutil.which("setpriv"):
            self.skipTest("setpriv is missing")
        uid = 54321  # no passwd entry, so the fallback to it finds no home either
        with Sandbox() as box:
            box.chown(uid, uid)
            prog = self.launch(box, drop_env=("HOME", "XDG_CONFIG_HOME"),
                               prefix=["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"])
            win = self.display.wait_window(f"^{TITLE}$", prog)
            self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
            self.assertEqual(self.close(prog, win), 0)
            self.assertIn("設定ディレクトリを解決できませんでした: unknown path", prog.stderr().splitlines())


if __name__ == "__main__":
    unittest.main()
