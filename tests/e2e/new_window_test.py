"""New-window requests in the real program: links and forms aimed at another
window, and window.open, go to the opener and leave the window and the tenant
memory alone; a remote page gets no local file opened; the opener's program
starts with nothing of ours (descriptors, our own environment settings)."""

import os
import signal
import unittest

from quilo_e2e import PORT, TITLE, QuiloCase, Sandbox, poll, web_processes

BASE = f"https://localhost:{PORT}"
ACME = f"https://acme.localhost:{PORT}"
BETA = f"https://beta.localhost:{PORT}"

# Served on every host and path: links and a form aimed at a new window, a
# button that asks for a local file, and a mailto link.
PAGE = f"""<!doctype html><meta charset="utf-8"><title>targets</title><script src="/probe.js"></script>
<style>body {{ margin: 0; }} a, button {{ display: block; width: 300px; height: 60px; margin: 8px; }}</style>
<a data-rect="tenant-blank" target="_blank" href="{ACME}/t">acme, new window</a>
<a data-rect="base-blank" target="_blank" href="{BASE}/home">base host, new window</a>
<form target="_blank" method="get" action="{BETA}/search"><button data-rect="form-blank" name="q" value="x"
  >beta, a form aimed at a new window</button></form>
<a data-rect="named" target="elsewhere" href="{BETA}/named">beta, a named window</a>
<button data-rect="file" onclick="window.open('file:///etc/passwd')">a local file</button>
<a data-rect="mailto" href="mailto:desk@example.com">mailto</a>
"""

def routes():
    return {"routes": [{"path": "/probe.js", "body_file": os.path.join(os.path.dirname(__file__), "pages", "probe.js"),
                        "headers": {"Content-Type": "application/javascript"}}],
            "fallback": {"body": PAGE, "headers": {"Content-Type": "text/html; charset=utf-8"}}}


class NewWindowTest(QuiloCase):
    def setUp(self):
        super().setUp()
        self.svc.set_routes(routes())

    def tenant_state(self, box):
        try:
            st = os.stat(self.tenant_file(box))
        except FileNotFoundError:
            return None
        return (self.read_tenant_file(box), st.st_ino, st.st_mtime_ns)

    def test_targets_on_the_dashboard_leave_the_tenant_memory_alone(self):
        with Sandbox() as box:
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
            loads = self.loads()
            for rect, address in [("tenant-blank", f"{ACME}/t"), ("form-blank", f"{BETA}/search?q=x"),
                                  ("named", f"{BETA}/named")]:
                with self.subTest(rect=rect):
                    self.assertEqual(self.hand_over(box, win, page, rect), [address])
                    self.assertIsNone(self.tenant_state(box), "the window never went to a tenant")
            self.assertEqual(self.loads(), loads, "the window stayed where it was")
            self.assertEqual(self.close(prog, win), 0)
            self.assertEqual(prog.stderr(), "")

    def test_targets_on_a_remembered_tenant_leave_it_remembered(self):
        with Sandbox() as box:
            self.write_tenant_file(box, ACME.encode())
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=f"acme.localhost:{PORT}", path="/")
            remembered = self.tenant_state(box)
            self.assertEqual(remembered[0], ACME.encode())
            for rect, address in [("base-blank", f"{BASE}/home"), ("form-blank", f"{BETA}/search?q=x")]:
                with self.subTest(rect=rect):
                    self.assertEqual(self.hand_over(box, win, page, rect), [address])
                    self.assertEqual(self.tenant_state(box), remembered, "content, file and time unchanged")
            self.assertEqual(self.close(prog, win), 0)
            # The next launch opens the tenant the user was on.
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            self.wait_loaded(prog, host=f"acme.localhost:{PORT}", path="/")
            self.assertEqual(self.close(prog, win), 0)

    def test_a_remote_page_gets_no_local_file_opened(self):
        with Sandbox() as box:
            prog = self.launch(box)
            win = self.display.wait_window(f"^{TITLE}$", prog)
            page = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
            self.click(win, page, "file")
            poll(lambda: [o for o in self.open_reports(page["load"]) if o["url"] == "file:///etc/passwd"], 15,
                 what="the page's window.open of the local file")
            # A later hand-over shows that the one before it never started.
            self.assertEqual(self.hand_over(box, win, page, "mailto"), ["mailto:desk@example.com"])
            self.assertEqual(self.opened(box), ["mailto:desk@example.com"])
            self.assertEqual(self.close(prog, win), 0)

    def test_the_opened_program_gets_only_the_standard_streams_the_users_environment_and_default_signals(self):
        for user_value in (None, "0"):
            with self.subTest(user_value=user_value), Sandbox() as box:
                env = {"QUILO_OPENER_PROBE": os.path.join(box.path, "probe")}
                if user_value is not None:
                    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = user_value
                self.svc.clear_log()  # the reports of this launch only
                prog = self.launch(box, env=env)
                try:
                    self.check_what_the_opened_program_gets(box, prog, env, user_value)
                finally:
                    prog.kill()  # a failed subtest leaves no window for the next

    def check_what_the_opened_program_gets(self, box, prog, env, user_value):
        probe = env["QUILO_OPENER_PROBE"]
        win = self.display.wait_window(f"^{TITLE}$", prog)
        page = self.wait_loaded(prog, host=f"localhost:{PORT}", path="/dashboard")
        own = web_process_environment(prog)
        self.hand_over(box, win, page, "mailto")
        with open(probe + ".fds", encoding="utf-8") as f:
            self.assertEqual(f.read().splitlines(), ["0 1 2 "])
        # GTK ignores SIGPIPE in the program; a shell script started for the
        # user must still end cleanly when a pipe's reader goes.
        with open(probe + ".sig", encoding="utf-8") as f:
            state = dict(field.split(":") for field in f.read().split())
        self.assertEqual(int(state["SigBlk"], 16), 0, "no signal blocked")
        ignored = int(state["SigIgn"], 16)
        self.assertFalse(ignored & signal_bit(signal.SIGPIPE), "SIGPIPE not ignored")
        # bash ignores SIGQUIT itself; the C library's two internal signals
        # stay ignored across its spawn.
        self.assertEqual(ignored & ~(signal_bit(signal.SIGQUIT) | signal_bit(32) | signal_bit(33)), 0,
                         f"no other signal ignored: {state['SigIgn']}")
        with open(probe + ".env", encoding="utf-8") as f:
            seen = dict(e.split("=", 1) for e in f.read().splitlines()[0].split("\t") if "=" in e)
        self.assertEqual(seen.get("QUILO_OPENER_PROBE"), probe, "the user's environment is passed on")
        if user_value is None:
            if own.get("WEBKIT_DISABLE_DMABUF_RENDERER") != "1":
                self.skipTest("this machine renders on a GPU: the program sets nothing for itself")
            self.assertNotIn("WEBKIT_DISABLE_DMABUF_RENDERER", seen, "the program's own setting stays its own")
        else:
            self.assertEqual(seen.get("WEBKIT_DISABLE_DMABUF_RENDERER"), user_value)
        self.assertEqual(self.close(prog, win), 0)


def signal_bit(number):
    """The bit of signal `number` in the masks of /proc/<pid>/status."""
    return 1 << (int(number) - 1)


def web_process_environment(prog):
    """The environment the program gave its web process: what it set for its
    own web view shows there (its own /proc environ is only what it was
    started with)."""
    for pid in web_processes(prog):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                entries = f.read().split(b"\0")
        except OSError:
            continue
        return dict(e.decode(errors="replace").split("=", 1) for e in entries if b"=" in e)
    raise AssertionError("the program's web process was not found")


if __name__ == "__main__":
    unittest.main()
