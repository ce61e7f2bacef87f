#!/usr/bin/python3
"""A loopback update service for the updater's tests.

    update_service.py --dir DIR

DIR holds the certificates (server.crt/server.key signed by the trusted test
CA, other/server.crt/other/server.key signed by a CA nobody trusts). The
service listens on free ports of 127.0.0.1 and writes DIR/ports.json once
they listen: {"trusted": P, "untrusted": P, "http": P, "mismatch": P, "proxy": P};
"mismatch" listens on 127.0.0.2 with the trusted certificate, which does not
name that address.

Routes are read from DIR/routes.json on every request, keyed by path
(without the query):

    {"/latest.json": {"status": 200, "headers": {...}, "body": "text"},
     "/archive": {"body_file": "/abs/file"},
     "/old": {"status": 302, "redirect": "/new"},
     "/cut": {"body": "0123456789", "declare_length": 100},
     "/stream": {"body_file": "/abs/file", "chunked": true}}

"declare_length" announces more bytes than are sent, then closes the
connection; "chunked" sends the body in chunked transfer coding, without a
Content-Length. Unknown paths answer 404. Every request is appended to
DIR/requests.jsonl: listener, method, path (with the query), HTTP version,
headers. The proxy port is a plain CONNECT tunnel to 127.0.0.1 only; each
CONNECT is logged with listener "proxy".
"""

import argparse
import http.server
import json
import os
import select
import socket
import ssl
import sys
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    d = args.dir
    lock = threading.Lock()

    def log(entry):
        with lock, open(os.path.join(d, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def routes():
        try:
            with open(os.path.join(d, "routes.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def handler(listener):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *a):
                pass

            def do_GET(self):
                log({"listener": listener, "method": self.command, "path": self.path,
                     "version": self.request_version, "headers": dict(self.headers.items())})
                route = routes().get(self.path.split("?", 1)[0])
                if route is None:
                    route = {"status": 404, "body": "not found"}
                status = int(route.get("status", 200))
                headers = dict(route.get("headers", {}))
                if "redirect" in route:
                    headers["Location"] = route["redirect"]
                if "body_file" in route:
                    with open(route["body_file"], "rb") as f:
                        body = f.read()
                else:
                    body = route.get("body", "").encode("utf-8")
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                chunked = route.get("chunked", False)
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                elif status not in (204, 304):
                    self.send_header("Content-Length", str(route.get("declare_length", len(body))))
                self.end_headers()
                if chunked:
                    for i in range(0, len(body), 65536):
                        part = body[i:i + 65536]
                        self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                    self.wfile.write(b"0\r\n\r\n")
                elif status not in (204, 304):
                    self.wfile.write(body)
                if "declare_length" in route:
                    self.wfile.flush()
                    self.close_connection = True
        return Handler

    class Proxy(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def do_CONNECT(self):
            log({"listener": "proxy", "method": "CONNECT", "path": self.path,
                 "version": self.request_version, "headers": dict(self.headers.items())})
            host, _, port = self.path.rpartition(":")
            if host not in ("127.0.0.1", "localhost"):
                self.send_error(403)
                return
            upstream = socket.create_connection(("127.0.0.1", int(port)))
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            conns = [self.connection, upstream]
            while True:
                ready, _, _ = select.select(conns, [], [], 30)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        upstream.close()
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
            upstream.close()

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        tls = None

        def get_request(self):
            conn, addr = super().get_request()
            if self.tls is not None:
                conn = self.tls.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
            return conn, addr

        def finish_request(self, request, client_address):
            if self.tls is not None:
                try:
                    request.do_handshake()
                except (OSError, ssl.SSLError):
                    return
            super().finish_request(request, client_address)

        def handle_error(self, request, client_address):
            pass

    def tls(cert, key):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        return ctx

    servers = {
        "trusted": Server(("127.0.0.1", 0), handler("trusted")),
        "untrusted": Server(("127.0.0.1", 0), handler("untrusted")),
        "http": Server(("127.0.0.1", 0), handler("http")),
        # The trusted certificate names 127.0.0.1, not 127.0.0.2.
        "mismatch": Server(("127.0.0.2", 0), handler("mismatch")),
        "proxy": Server(("127.0.0.1", 0), Proxy),
    }
    servers["trusted"].tls = tls(os.path.join(d, "server.crt"), os.path.join(d, "server.key"))
    servers["mismatch"].tls = tls(os.path.join(d, "server.crt"), os.path.join(d, "server.key"))
    servers["untrusted"].tls = tls(os.path.join(d, "other", "server.crt"), os.path.join(d, "other", "server.key"))
    for srv in servers.values():
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    ports = {name: srv.server_address[1] for name, srv in servers.items()}
    tmp = os.path.join(d, "ports.json.tmp")
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.rename(tmp, os.path.join(d, "ports.json"))
    threading.Event().wait()


if __name__ == "__main__":
    socket.setdefaulttimeout(30)
    sys.exit(main())
