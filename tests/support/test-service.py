#!/usr/bin/python3
"""A small HTTPS (and HTTP) service for end-to-end tests, on loopback only.

    test-service.py --cert server.crt --key server.key --https 18443 \
        [--https 18444] [--http 18080] --routes routes.json --log requests.jsonl

Routes (JSON, re-read whenever the file changes, so a test can change them
between launches):

    {"routes": [
        {"host": "acme.localhost", "path": "/", "status": 200,
         "headers": {"Content-Type": "text/html"}, "body": "<p>hi</p>",
         "set_cookie": ["sid=1; Max-Age=3600; Secure"], "delay": 0.2},
        {"path": "/late", "hold": "/abs/released"},
        {"path": "/old", "redirect": "/new", "status": 302},
        {"path": "/static/", "prefix": true, "body_file": "/abs/page.html"}
     ],
     "fallback": {"status": 404, "body": "not found"}}

A route matches on the request's path (without the query; "prefix" makes it
a prefix match) and, when it names one, on the Host header's host (port
left out); the first match wins. "hold" keeps the answer back until the
named file exists (at most two minutes), so a test decides when the program
gets it instead of guessing a delay. In a body, "{{HOST}}" is replaced by the
request's host and "{{ORIGIN}}" by its scheme, host and port.

Every request is appended to the log as one JSON line before it is
answered: time, scheme, port, method, host (as sent, port included), path
(with the query), headers, body (text). Paths under "/__report" answer 204
without a route: pages use them to tell the test what they saw.
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time


class Routes:
    def __init__(self, path):
        self.path = path
        self.mtime = None
        self.data = {"routes": []}
        self.lock = threading.Lock()

    def current(self):
        with self.lock:
            try:
                mtime = os.stat(self.path).st_mtime_ns
            except FileNotFoundError:
                return self.data
            if mtime != self.mtime:
                with open(self.path, encoding="utf-8") as f:
                    self.data = json.load(f)
                self.mtime = mtime
            return self.data

    def find(self, host, path):
        data = self.current()
        for route in data.get("routes", []):
            if "host" in route and route["host"] != host:
                continue
            rpath = route.get("path", "/")
            if route.get("prefix") and path.startswith(rpath):
                return route
            if path == rpath:
                return route
        return data.get("fallback", {"status": 404, "body": "not found\n",
                                     "headers": {"Content-Type": "text/plain"}})


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8", buffering=1)
        self.lock = threading.Lock()

    def write(self, entry):
        with self.lock:
            self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.file.flush()


def make_handler(routes, log, scheme, port):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "QuiloTestService/1"

        def log_message(self, fmt, *args):  # the JSON log is the record
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            host_header = self.headers.get("Host", "")
            host = host_header.rsplit(":", 1)[0] if not host_header.startswith("[") \
                else host_header.split("]")[0] + "]"
            path = self.path
            log.write({
                "time": time.time(), "scheme": scheme, "port": port,
                "method": self.command, "host": host_header, "path": path,
                "headers": {k: v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            })
            bare = path.split("?", 1)[0]
            if bare.startswith("/__report"):
                self.answer(204, {"Access-Control-Allow-Origin": "*"}, b"")
                return
            try:
                route = routes.find(host, bare)
            except (OSError, ValueError) as e:
                # A broken route table shows as a 500 naming the fault.
                route = {"status": 500, "body": f"route table: {e}\n", "headers": {"Content-Type": "text/plain"}}
            if route.get("hold"):
                deadline = time.monotonic() + 120
                while not os.path.exists(route["hold"]) and time.monotonic() < deadline:
                    time.sleep(0.02)
            if route.get("delay"):
                time.sleep(float(route["delay"]))
            headers = dict(route.get("headers", {}))
            status = int(route.get("status", 200))
            if "redirect" in route:
                headers["Location"] = route["redirect"]
                status = int(route.get("status", 302))
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    payload = f.read()
            else:
                payload = route.get("body", "").encode("utf-8")
            origin = f"{scheme}://{host_header}"
            payload = payload.replace(b"{{HOST}}", host.encode()).replace(b"{{ORIGIN}}", origin.encode())
            headers.setdefault("Content-Type", "text/html; charset=utf-8")
            headers.setdefault("Cache-Control", "no-store")
            self.answer(status, headers, payload, route.get("set_cookie", []))

        def answer(self, status, headers, payload, cookies=()):
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            for c in cookies:
                self.send_header("Set-Cookie", c)
            if status not in (204, 304):
                self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if self.command != "HEAD" and status not in (204, 304):
                self.wfile.write(payload)

        do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = handle_any

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None  # an ssl.SSLContext for an HTTPS port

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so one slow
        # client does not hold up the others.
        if self.tls is None:
            return super().finish_request(request, client_address)
        try:
            conn = self.tls.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            super().finish_request(conn, client_address)
        finally:
            conn.close()

    def handle_error(self, request, client_address):
        # Clients that drop a connection (a page that goes away) are normal.
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--https", type=int, action="append", default=[])
    ap.add_argument("--http", type=int, action="append", default=[])
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready", help="file written once every port listens")
    args = ap.parse_args()

    routes = Routes(args.routes)
    log = Log(args.log)
    servers = []
    for port in args.https:
        srv = Server(("127.0.0.1", port), make_handler(routes, log, "https", port))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        srv.tls = ctx
        servers.append(srv)
    for port in args.http:
        servers.append(Server(("127.0.0.1", port), make_handler(routes, log, "http", port)))
    for srv in servers:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    if args.ready:
        with open(args.ready, "w") as f:
            f.write(str(os.getpid()))
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    socket.setdefaulttimeout(30)
    sys.exit(main())
