"""Fatal start-up paths of the real program: each prints its report, makes
no window and ends with status 101."""

import re
import unittest

from quilo_e2e import QuiloCase, Sandbox, page_requests, program

# The framing of a fatal report: the thread's name and the source position.
REPORT_HEAD = r"thread '(?P<thread>[^']+)' stopped at [^\n]+:\d+:\d+:\n"


class FatalTest(QuiloCase):
    CASES = [
        # (deployment, environment to drop, the whole of standard error)
        ("QUILO_E2E_BAD_ENTRY", (),
         REPORT_HEAD + r"[^\n]+\nthe generated context panicked during creation\n"),
        ("QUILO_E2E_NO_WINDOW", (),
         REPORT_HEAD + r"設定ファイルに windows\[0\] が定義されていません\n"),
        ("QUILO_E2E_APP_ENTRY", (),
         REPORT_HEAD + re.escape('windows[0].url には外部 URL を指定してください(現在: App("index.html"))') + r"\n"),
        ("QUILO_E2E_HOSTLESS_ENTRY", (),
         REPORT_HEAD + r"入口 URL にホストが含まれていません\n"),
        ("QUILO_E2E_APP", ("DISPLAY",),
         REPORT_HEAD + r"Quilo Desktop の起動に失敗しました: [^\n]+\n"),
        ("QUILO_E2E_HTTP_UPDATER", (),
         REPORT_HEAD + re.escape("Failed to setup app: error encountered during setup hook: "
                                 "failed to initialize plugin `updater`: ") + r"[^\n]+\n"),
    ]

    def test_fatal_start_up_paths(self):
        for key, drop, pattern in self.CASES:
            with self.subTest(key=key, drop=drop), Sandbox() as box:
                self.svc.clear_log()
                prog = self.launch(box, exe=program(key), drop_env=drop)
                status = prog.wait(60)
                err = prog.stderr()
                self.assertEqual(status, 101, err)
                m = re.fullmatch(pattern, err)
                self.assertIsNotNone(m, f"standard error was:\n{err}")
                if key == "QUILO_E2E_BAD_ENTRY":
                    # The report is the context thread's own, not the main thread's.
                    self.assertNotEqual(m.group("thread"), "main")
                else:
                    self.assertEqual(m.group("thread"), "main")
                self.assertEqual(prog.stdout(), "")
                # No window was made: nothing asked the service for a page.
                self.assertEqual(page_requests(self.svc), [])
                self.assertEqual(self.opened(box), [])


if __name__ == "__main__":
    unittest.main()
