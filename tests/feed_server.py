#!/usr/bin/python3
"""An HTTPS server on the loopback for the firmware feed's tests.

    feed_server.py --root DIR --log FILE --listen NAME=CERT:KEY ... [--proxy NAME]

Serves DIR on one port per --listen, each with its own certificate, and
prints one line of JSON with the ports ({"good": 40123, ...}) once all
listen. Paths with a first part below misbehave as servers do:

    /redirect-http/P   302 to http://127.0.0.1:PORT/P
    /redirect-https/P  302 to https://127.0.0.1:PORT/P
    /redirect-file/P   302 to file:///P
    /redirect-self-signed/P  302 to P at the selfSigned listener
    /endless/P         200 with no length, then zeros until the client goes
    /stall/P           says nothing at all
    /stall-body/P      the headers and half the body, then nothing
    /slow/P            the headers, then a byte every 50 ms
    /truncate/P        announces the whole body, sends half and closes
    /longer/P          sends the body and as much again after it
    /cookie/P          the file, with a cookie
    /missing-jcat/P    P, and 404 for P.jcat
    /auth/P            401 unless the request is authorised as maker:s3cret, then P
    /hold/P            says nothing until the file "release" is in DIR, then P

Every request is appended to the log as one JSON line (port, path, headers).
--proxy NAME listens for plain CONNECT requests as an https proxy would, logs
them and passes the bytes on to the port asked for on this machine, whatever
host was named. Ports are chosen by the kernel, so that tests
running at once never meet. Runs until it is killed."""

import argparse
import base64
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time

LOCK = threading.Lock()
PORTS = {}  # every listener's, once all listen


def log(path, entry):
    with LOCK, open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def handler_for(root, log_path, name):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_file_headers(self, length, code=200, extra=()):
            self.send_response(code)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length))
            for key, value in extra:
                self.send_header(key, value)
            self.end_headers()

        def do_GET(self):
            port = self.server.server_address[1]
            log(log_path, {"listener": name, "port": port, "path": self.path, "headers": dict(self.headers.items())})
            parts = self.path.lstrip("/").split("/", 1)
            mode, rest = (parts[0], parts[1]) if len(parts) == 2 else ("", parts[0])
            if mode == "redirect-http":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/%s" % (port, rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "redirect-https":
                self.send_response(302)
                self.send_header("Location", "https://127.0.0.1:%d/%s" % (port, rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "redirect-self-signed":
                self.send_response(302)
                self.send_header("Location", "https://127.0.0.1:%d/%s" % (PORTS["selfSigned"], rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "redirect-file":
                self.send_response(302)
                self.send_header("Location", "file:///%s" % rest)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "endless":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                zeros = bytes(65536)
                try:
                    while True:
                        self.wfile.write(zeros)
                except OSError:
                    pass
                return
            if mode == "stall":
                time.sleep(600)
                return
            if mode == "auth" and self.headers.get("Authorization") != "Basic " + base64.b64encode(b"maker:s3cret").decode():
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="feed"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "hold":
                # Let go by the test, not by a clock: an answer that comes after another, whatever the load.
                while not os.path.exists(os.path.join(root, "release")):
                    time.sleep(0.01)
            known = ("stall-body", "slow", "truncate", "longer", "cookie", "missing-jcat", "hold", "auth")
            if mode not in known:
                rest = self.path.lstrip("/")
                mode = ""
            if mode == "missing-jcat" and rest.endswith(".jcat"):
                self.send_error(404)
                return
            path = os.path.realpath(os.path.join(root, rest))
            if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            if mode == "stall-body":
                self.send_file_headers(len(body))
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(600)
            elif mode == "slow":
                self.send_file_headers(len(body))
                for i in range(len(body)):
                    self.wfile.write(body[i : i + 1])
                    self.wfile.flush()
                    time.sleep(0.05)
            elif mode == "truncate":
                self.send_file_headers(len(body))
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
            elif mode == "longer":
                self.send_file_headers(2 * len(body))
                self.wfile.write(body + body)
            elif mode == "cookie":
                self.send_file_headers(len(body), extra=[("Set-Cookie", "tracker=feed-test; Path=/")])
                self.wfile.write(body)
            else:
                self.send_file_headers(len(body))
                self.wfile.write(body)

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        pass  # a client that gave up on a misbehaving path is what the test wants


def tunnel(client, log_path, name):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = client.recv(4096)
            if not chunk:
                return
            request += chunk
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        log(log_path, {"listener": name, "proxy": line})
        method, target, _ = line.split(" ", 2)
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        # Every host is this machine: a name that only the proxy knows proves
        # that the request went through it.
        _, port = target.rsplit(":", 1)
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        sockets = [client, upstream]
        while True:
            ready, _, _ = select.select(sockets, [], [], 600)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (upstream if s is client else client).sendall(data)
    except OSError:
        pass
    finally:
        client.close()


def proxy(listener, log_path, name):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=tunnel, args=(client, log_path, name), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--listen", action="append", default=[])
    parser.add_argument("--proxy", action="append", default=[])
    args = parser.parse_args()
    ports = {}
    for listener in args.listen:
        name, files = listener.split("=", 1)
        cert, key = files.split(":", 1)
        server = Server(("127.0.0.1", 0), handler_for(args.root, args.log, name))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        ports[name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    for name in args.proxy:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        ports[name] = listener.getsockname()[1]
        threading.Thread(target=proxy, args=(listener, args.log, name), daemon=True).start()
    PORTS.update(ports)
    print(json.dumps(ports), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
