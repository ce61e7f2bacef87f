"""The harness itself, proved with the baseline web-view program: a real
WebKitGTK window under Xvfb loads pages of the local HTTPS test service
with the test CA trusted, on localhost and on a *.localhost tenant host."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import Display, Sandbox, Service, TestCA, free_port, poll  # noqa: E402

BASELINE = os.environ.get("QUILO_BASELINE", "")


class BaselineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA()
        cls.port = free_port()
        hop = f"<script>location.href = 'https://acme.localhost:{cls.port}/';</script>"
        cls.svc = Service(cls.ca, https=[cls.port], routes={"routes": [
            {"host": "localhost", "path": "/dashboard", "body": hop},
            {"host": "acme.localhost", "path": "/", "body": "<h1>acme</h1>"},
        ]})

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        cls.ca.cleanup()

    def test_loads_the_base_host_and_a_tenant_host_with_the_test_ca(self):
        with Display() as disp, Sandbox() as box:
            prog = disp.launch([BASELINE, f"https://localhost:{self.port}/dashboard"], box, ca=self.ca)
            try:
                win = disp.wait_window("^quilo-baseline$", prog)
                dash = self.svc.wait_request(lambda r: r["path"] == "/dashboard")
                self.assertEqual(dash["host"], f"localhost:{self.port}")
                tenant = self.svc.wait_request(lambda r: r["host"] == f"acme.localhost:{self.port}")
                self.assertEqual(tenant["path"], "/")
                self.assertEqual(disp.geometry(win)[2:], (1440, 900))
                poll(lambda: f"loaded https://acme.localhost:{self.port}/" in prog.stdout(), 30,
                     what="the tenant page to finish loading")
                disp.close_window(win)
                self.assertEqual(prog.wait(30), 0)
            finally:
                prog.kill()
            self.assertEqual(prog.stderr(), "")

    def test_an_untrusted_certificate_is_refused(self):
        # Without with-test-ca the same page must fail: the trust really
        # comes from the wrapped bundle and nothing weakens the checks.
        with Display() as disp, Sandbox() as box:
            prog = disp.launch([BASELINE, f"https://localhost:{self.port}/untrusted"], box)
            try:
                disp.wait_window("^quilo-baseline$", prog)
                poll(lambda: "TLS error" in prog.stderr(), 30, what="the TLS error")
            finally:
                prog.kill()
            self.assertFalse(any(r["path"] == "/untrusted" for r in self.svc.requests()))


if __name__ == "__main__":
    unittest.main()
