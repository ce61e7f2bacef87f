"""The page script and the window policies in the real web view, with real
clicks through the X server: one launch walks the links page (pages/
links.html) case by case. The page reports what it saw (pages/probe.js):
whether the click reached window still uncancelled, every window.open call
and its result; the opener recorder shows what was handed to the system."""

import time
import unittest

from quilo_e2e import HTTP_PORT, PORT, PORT2, TITLE, QuiloCase, Sandbox, page_requests, poll, program

OUT = f"https://127.0.0.1:{PORT}"
BASE = f"localhost:{PORT}"
OTHER = f"127.0.0.1:{PORT}"

# How long a click gets to show an effect that must not happen.
SETTLE = 0.4

# What the page script does with a click on a service page.
SCRIPT = "script"      # cancels the click and asks for a new window (the opener gets the link)
IGNORED = "ignored"    # leaves the click to the web view

# (case, button, modifiers, page script, addresses the opener is handed)
STAYING_CASES = [
    ("out-plain", 1, (), SCRIPT, [f"{OUT}/out/plain"]),
    ("out-ctrl", 1, ("ctrl",), IGNORED, []),
    ("out-shift", 1, ("shift",), IGNORED, []),
    ("out-alt", 1, ("alt",), IGNORED, []),
    ("out-meta", 1, (), IGNORED, []),  # the page adds metaKey (see links.html)
    ("out-middle", 2, (), IGNORED, []),
    ("out-prevented", 1, (), IGNORED, []),
    ("out-nodot", 1, (), SCRIPT, [f"https://notlocalhost:{PORT}/out/nodot"]),
    ("out-self", 1, (), SCRIPT, [f"{OUT}/out/self"]),
    ("out-top", 1, (), SCRIPT, [f"{OUT}/out/top"]),
    # _blank reaches the new-window handler without the script, for the
    # service's own host too; the window stays where it is.
    ("out-blank", 1, (), IGNORED, [f"{OUT}/out/blank"]),
    ("own-blank", 1, (), IGNORED, [f"https://localhost:{PORT}/own/blank"]),
    ("out-download", 1, (), IGNORED, []),
    ("no-href", 1, (), IGNORED, []),
    ("area", 1, (), IGNORED, []),
    # Other schemes go to the system through the navigation policy.
    ("mailto", 1, (), IGNORED, ["mailto:someone@example.com"]),
    ("tel", 1, (), IGNORED, ["tel:+81-3-0000-0000"]),
    # window.open from a page: only addresses that mean something outside
    # the page are handed over; the page always gets null.
    ("open-blank", 1, (), IGNORED, []),
    ("open-data", 1, (), IGNORED, []),
    ("open-out", 1, (), IGNORED, [f"{OUT}/out/popup"]),
]

# Clicks that navigate the window, in the order walked: (case, next page
# host, next page path). From the base-host page a link whose click
# propagation a page handler stops lands on another site; there the script
# installs no listener, so its outside link navigates too; then through the
# tenants back to the base host.
NAVIGATING_CASES = [
    ("out-stopped", OTHER, "/out/stopped"),
    ("out-plain", OTHER, "/out/plain"),
    ("base", BASE, "/links?via=base"),
    ("tenant", f"acme.localhost:{PORT}", "/links?via=tenant"),
    ("deep", f"deep.acme.localhost:{PORT}", "/links?via=deep"),
    ("port", f"beta.localhost:{PORT2}", "/links?via=port"),
    ("http", f"x.localhost:{HTTP_PORT}", "/links?via=http"),
    ("base", BASE, "/links?via=base"),
    ("relative", BASE, "/links?via=relative"),
]

TEL_FAILURE = (
    "外部ブラウザで開けませんでした(tel:+81-3-0000-0000): Launcher \"{opener}\" \"tel:+81-3-0000-0000\" "
    "failed with ExitStatus(unix_wait_status(256))")


class PageScriptTest(QuiloCase):
    def test_clicks_on_the_links_page(self):
        opener = program("QUILO_E2E_OPENER")
        with Sandbox() as box:
            prog = self.launch(box, env={"QUILO_OPENER_FAIL": "tel:"})
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=BASE, path="/dashboard")
            expected_opened = []

            for case, button, modifiers, script, handed in STAYING_CASES:
                with self.subTest(case=case):
                    opens_before = len(self.open_reports(page["load"]))
                    opened_before = len(self.opened(box))
                    self.keep_hand_over_spacing()
                    self.click(win, page, case, button=button, modifiers=modifiers)
                    click = self.wait_click(page, case)
                    held = [k for k in ("ctrl", "shift", "alt", "meta") if click[k]]
                    self.assertEqual(held, ["meta"] if case == "out-meta" else list(modifiers),
                                     "the modifiers the page saw")
                    expected_opened += handed
                    poll(lambda: len(self.opened(box)) >= opened_before + len(handed), 30,
                         what=f"the opener to get {handed}")
                    if handed:
                        self.handed_over_now()
                    if script == SCRIPT:
                        self.assertTrue(click["prevented"], "the page script cancels the click")
                        opens = self.open_reports(page["load"])[opens_before:]
                        self.assertEqual([(o["url"], o["target"], o["isNull"]) for o in opens],
                                         [(handed[0], "_blank", True)])
                    else:
                        if case != "out-prevented":
                            self.assertFalse(click["prevented"], "nothing cancels the click before the page")
                        time.sleep(SETTLE)
                        self.assertEqual(self.script_opens(page, opens_before, case), [])
                        if case.startswith("open-"):
                            own = self.open_reports(page["load"])[opens_before:]
                            self.assertEqual([o["isNull"] for o in own], [True], "window.open gives null")
                    self.assertEqual(self.opened(box)[opened_before:], handed)

            with self.subTest(case="frame"):
                # The iframe gets no page script: its outside link loads in the frame.
                self.click(win, page, "frame")
                self.svc.wait_request(lambda r: r["host"] == OTHER and r["path"] == "/out/frame")

            # The page stayed through all of this: still the same document,
            # and no outside address was loaded but the frame's.
            self.click(win, page, "no-href")
            self.wait_click(page, "no-href", nth=2)
            self.assertEqual([p for h, p in page_requests(self.svc, OTHER) if p.startswith("/out/")],
                             ["/out/frame"])
            self.assertEqual([n for _, n in self.display.toplevel_windows()], [TITLE])

            # Each of these needs the page the one before led to.
            for case, host, path in NAVIGATING_CASES:
                loads, before = self.loads(), page
                opens_before = len(self.open_reports(before["load"]))
                self.click(win, page, case)
                page = self.wait_loaded(prog, host=host, path=path, after=loads)
                self.assertEqual(self.open_reports(before["load"])[opens_before:], [], case)
                click = self.wait_click(before, case) if case != "out-stopped" else None
                if click is not None:
                    self.assertFalse(click["prevented"], case)

            time.sleep(SETTLE)
            self.assertEqual(self.opened(box), expected_opened, "nothing more was handed over")
            self.assertEqual(self.close(prog, win), 0)
            tel_line = TEL_FAILURE.format(opener=opener)
            self.assertEqual(prog.stderr().splitlines(), [tel_line])

    # -- helpers -------------------------------------------------------------

    def wait_click(self, page, case, nth=1):
        """The page's report of its nth click on a case (click or auxclick)."""
        def find():
            clicks = [c for c in self.click_reports(page["load"]) if c["case"] == case]
            return clicks[nth - 1] if len(clicks) >= nth else None
        return poll(find, 30, what=f"the page to see the click on {case}")

    def script_opens(self, page, before, case):
        """window.open calls since `before` that the page script made (the
        page's own buttons call it too, with their own address)."""
        own = {"open-blank": "about:blank", "open-data": "data:text/html,x",
               "open-out": f"{OUT}/out/popup"}.get(case)
        return [o for o in self.open_reports(page["load"])[before:] if o["url"] != own]


if __name__ == "__main__":
    unittest.main()
