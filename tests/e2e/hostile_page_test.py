"""Pages that try to take the program over: frames and loops that would
launch handler after handler, a handler that stays in the foreground, and a
web process that dies under the page. The window stays usable throughout
and starts a program only for what the user did."""

import os
import signal
import time
import unittest

from quilo_e2e import PORT, TITLE, QuiloCase, Sandbox, poll, web_processes

BASE = f"localhost:{PORT}"
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "probe.js")

HEAD = ('<!doctype html><meta charset="utf-8"><title>page</title><script src="/probe.js"></script>'
        '<style>body { margin: 0; } a, button { display: block; width: 300px; height: 60px; margin: 8px; }</style>')

# On load: hidden frames on another scheme (some sandboxed), then a frame of
# the service's own that reports once it has loaded: a thousand in all, as
# many as the engine lets a page have.
FRAMES = HEAD + """<div id="frames" style="display:none"></div><script>
addEventListener("load", () => {
  const box = document.getElementById("frames");
  for (let i = 0; i < 999; i++) {
    const f = document.createElement("iframe");
    if (i % 3 === 0) f.setAttribute("sandbox", "allow-scripts");
    f.src = "x-evil:frame-" + i;
    box.appendChild(f);
  }
  const last = document.createElement("iframe");
  last.src = "/after-frames";
  box.appendChild(last);
});
</script>"""

# One click starts a loop of window.open, then more of them from timers.
LOOP = HEAD + """<button data-rect="loop" onclick="
  for (let i = 0; i < 300; i++) window.open('https://ext' + i + '.example/');
  let n = 0;
  const t = setInterval(() => {
    window.open('mailto:n' + n + '@example.com');
    if (++n === 20) { clearInterval(t); quiloReport('loop-done', {}); }
  }, 25);
">loop</button>"""

# Links for a handler that keeps running (127.0.0.1 is another site), and a
# harmless element to click.
OUTSIDE = f"https://127.0.0.1:{PORT}/outside"
LINKS = HEAD + f"""<a data-rect="mailto" href="mailto:desk@example.com">mailto</a>
<a data-rect="outside" href="{OUTSIDE}">another site</a>
<button data-rect="ping" onclick="quiloReport('ping', {{}})">ping</button>
<a data-rect="crash" href="/crash">a redirect to a local file</a>"""

# A key press opens a handler at once and another a little later, still
# inside the engine's time for the user's gesture; a mailto link for a click
# after it.
KEYS = LINKS + """<script>
addEventListener("keydown", (event) => {
  if (event.key !== "a") return;
  window.open("mailto:key@example.com");
  setTimeout(() => { window.open("tel:+100"); quiloReport("second-open", {}); }, 400);
});
</script>"""

# Presses that queue up behind a busy page: "a" hands over and keeps the page
# busy, so "b" waits behind it; "b" hands over and then tries again later.
# Escape asks for a handler too.
BUSY_KEYS = LINKS + """<script>
addEventListener("keydown", (event) => {
  if (event.key === "a") {
    window.open("mailto:a@example.com");
    const until = performance.now() + 500;
    while (performance.now() < until) {}
  } else if (event.key === "b") {
    window.open("mailto:b@example.com");
    setTimeout(() => { window.open("tel:+200"); quiloReport("b-done", {}); }, 400);
  } else if (event.key === "Escape") {
    window.open("mailto:escape@example.com");
    quiloReport("escape-done", {});
  }
});
</script>"""


def routes(dashboard):
    return {"routes": [
        {"path": "/probe.js", "body_file": PROBE, "headers": {"Content-Type": "application/javascript"}},
        {"path": "/after-frames", "body": HEAD + "after", "headers": {"Content-Type": "text/html"}},
        {"path": "/crash", "status": 302, "redirect": "file:///etc/passwd"},
        {"path": "/dashboard", "body": dashboard, "headers": {"Content-Type": "text/html; charset=utf-8"}},
    ], "fallback": {"body": LINKS, "headers": {"Content-Type": "text/html; charset=utf-8"}}}


class HostilePageTest(QuiloCase):
    def start(self, box, dashboard, env=None):
        self.svc.set_routes(routes(dashboard))
        prog = self.launch(box, env=env)
        win = self.display.wait_window(f"^{TITLE}$", prog)
        page = self.wait_loaded(prog, host=BASE, path="/dashboard")
        return prog, win, page

    def close_at_once(self, prog, win):
        started = time.monotonic()
        self.assertEqual(self.close(prog, win, timeout=30), 0)
        self.assertLess(time.monotonic() - started, 10, "the window closed when asked")

    def test_a_thousand_frames_on_another_scheme_launch_nothing(self):
        with Sandbox() as box:
            prog, win, _ = self.start(box, FRAMES)
            # The frames are decided in order: once the last has loaded, every
            # one before it has been asked about.
            self.svc.wait_request(lambda r: r["path"] == "/after-frames", timeout=60,
                                  what="the frame after the thousand")
            self.wait_loaded_frame("/after-frames")
            self.close_at_once(prog, win)
            self.assertEqual(self.opened(box), [])
            self.assertEqual(prog.stderr(), "")

    def test_one_click_starts_one_program_however_many_windows_the_page_asks_for(self):
        with Sandbox() as box:
            prog, win, page = self.start(box, LOOP)
            self.click(win, page, "loop")
            self.svc.wait_report(lambda r: r["kind"] == "loop-done", timeout=30, what="the end of the loop")
            poll(lambda: self.opened(box), 10, what="the first hand-over")
            self.assertEqual(self.opened(box), ["https://ext0.example/"])
            self.close_at_once(prog, win)

    def test_a_handler_that_stays_leaves_the_window_working(self):
        with Sandbox() as box:
            stay = os.path.join(box.path, "let-the-handler-go")
            prog, win, page = self.start(box, LINKS, env={"QUILO_OPENER_STAY_FILE": stay})
            try:
                self.click(win, page, "mailto")
                poll(lambda: self.opened(box), 15, what="the hand-over")
                # The opener still runs; the window still takes clicks and closes.
                self.click(win, page, "ping")
                self.svc.wait_report(lambda r: r["kind"] == "ping", what="the page to see a click")
                self.close_at_once(prog, win)
            finally:
                open(stay, "w").close()
            self.assertEqual(self.opened(box), ["mailto:desk@example.com"])

    def test_a_second_click_on_a_link_whose_program_still_runs_hands_it_over_again(self):
        # An opener that runs the mail program or browser in the foreground
        # returns only when that program quits.
        with Sandbox() as box:
            stay = os.path.join(box.path, "let-the-handler-go")
            prog, win, page = self.start(box, LINKS, env={"QUILO_OPENER_STAY_FILE": stay})
            try:
                for rect, address in [("mailto", "mailto:desk@example.com"), ("mailto", "mailto:desk@example.com"),
                                      ("outside", OUTSIDE), ("outside", OUTSIDE)]:
                    self.assertEqual(self.hand_over(box, win, page, rect), [address])
                self.close_at_once(prog, win)
            finally:
                open(stay, "w").close()

    def test_one_key_press_hands_over_at_most_once(self):
        with Sandbox() as box:
            prog, win, page = self.start(box, KEYS)
            # The pointer over the page gives it the keys (no window manager).
            self.click(win, page, "ping")
            self.svc.wait_report(lambda r: r["kind"] == "ping", what="the page to see a click")
            self.display.xdotool("key", "a")
            poll(lambda: self.opened(box), 15, what="the key's hand-over")
            self.handed_over_now()
            self.svc.wait_report(lambda r: r["kind"] == "second-open", what="the page's second window.open")
            self.handed_over_now()  # had the second one gone, the next would keep its spacing
            # A later action hands over as usual: once it has, the second
            # window.open, longer ago, would have been too.
            self.assertEqual(self.hand_over(box, win, page, "mailto"), ["mailto:desk@example.com"])
            self.assertEqual(self.opened(box), ["mailto:key@example.com", "mailto:desk@example.com"])
            self.close_at_once(prog, win)

    def test_presses_that_queue_up_hand_over_once_each_and_escape_none(self):
        with Sandbox() as box:
            prog, win, page = self.start(box, BUSY_KEYS)
            self.click(win, page, "ping")
            self.svc.wait_report(lambda r: r["kind"] == "ping", what="the page to see a click")
            self.display.xdotool("key", "Escape")
            self.svc.wait_report(lambda r: r["kind"] == "escape-done", what="the page to see Escape")
            self.display.xdotool("key", "a", "b")
            self.svc.wait_report(lambda r: r["kind"] == "b-done", what="the page's later window.open")
            poll(lambda: len(self.opened(box)) >= 2, 15, what="the two presses' hand-overs")
            self.handed_over_now()
            # A later click hands over as usual; by then anything more from
            # the presses would have been handed over too.
            self.assertEqual(self.hand_over(box, win, page, "mailto"), ["mailto:desk@example.com"])
            self.assertEqual(self.opened(box), ["mailto:a@example.com", "mailto:b@example.com",
                                                "mailto:desk@example.com"])
            self.close_at_once(prog, win)

    def test_a_killed_web_process_gives_a_working_page_again(self):
        with Sandbox() as box:
            prog, win, page = self.start(box, LINKS)
            processes = poll(lambda: web_processes(prog), 15, what="the web process")
            loads = self.loads()
            for pid in processes:
                os.kill(pid, signal.SIGKILL)
            again = self.wait_loaded(prog, host=BASE, path="/dashboard", after=loads, timeout=30)
            self.assertNotEqual(again["load"], page["load"])
            self.click(win, again, "ping")
            self.svc.wait_report(lambda r: r["kind"] == "ping" and r["load"] == again["load"],
                                 what="the reloaded page's scripts to run")
            self.close_at_once(prog, win)

    def test_a_page_that_kills_its_web_process_on_each_load_does_not_loop(self):
        with Sandbox() as box:
            prog, win, page = self.start(box, LINKS)
            # Kill every web process as soon as it shows a page: the window
            # reloads once at once, then only after a pause.
            started = time.monotonic()
            for _ in range(3):
                loads = self.loads()
                for pid in poll(lambda: web_processes(prog), 15, what="the web process"):
                    os.kill(pid, signal.SIGKILL)
                page = self.wait_loaded(prog, host=BASE, path="/dashboard", after=loads, timeout=30)
            self.assertGreater(time.monotonic() - started, 3, "the third reload waited")
            self.click(win, page, "ping")
            self.svc.wait_report(lambda r: r["kind"] == "ping" and r["load"] == page["load"],
                                 what="the page's scripts to run")
            self.close_at_once(prog, win)

    def test_a_redirect_to_a_local_file_leaves_a_working_page(self):
        with Sandbox() as box:
            prog, win, page = self.start(box, LINKS)
            loads = self.loads()
            self.click(win, page, "crash")
            self.svc.wait_request(lambda r: r["path"] == "/crash", what="the redirecting request")
            # Whether or not the engine survives the redirect, the window ends
            # up with a page whose scripts run.
            def pinged():
                reports = [r for r in self.svc.reports("loaded") if r.get("top")][loads:]
                current = reports[-1] if reports else page
                self.click(win, current, "ping")
                return self.svc.reports("ping") and current
            current = poll(pinged, 30, interval=0.5, what="a page that answers a click")
            self.assertEqual(current["page"], f"https://{BASE}/dashboard")
            self.assertEqual(self.opened(box), [], "nothing was handed over")
            self.close_at_once(prog, win)

    def wait_loaded_frame(self, path):
        return self.svc.wait_report(lambda r: r["kind"] == "loaded" and not r.get("top") and r["page"].endswith(path),
                                    timeout=30, what=f"the frame {path} to load")


if __name__ == "__main__":
    unittest.main()
