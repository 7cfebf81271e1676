# The HTTP server std.http's client tests talk to: python3's http.server on 127.0.0.1 at a
# free port, which it prints; it stops by itself after --lifetime seconds.
#   /echo                 the method, headers and body of the request, as JSON
#   /status/<n>           status n with the body "status <n>"
#   /headers              two set-cookie fields and a value with a byte above 0x7e
#   /redirect?to=&code=   a redirect to `to` with status `code` (302 by default)
#   /chain/<n>            n redirects in a row, then "done"
#   /slow                 "a", then "b" a second later
#   /pieces?p=<hex>&...   each p's bytes in a write of its own, 0.2 s apart, with no
#                         Content-Length
#   /huge?mib=<n>         n MiB of "x", with their Content-Length when &declare is given
#   /sleep?s=<n>          answers after n seconds (3 by default)
#   /frame/<kind>         "hello" framed as `kind` says (see FRAMES), for a client that
#                         must refuse an ambiguous answer
#   /endless              64 KiB every 10 ms until the client goes, with no Content-Length
#   /flood?mib=<n>        n MiB of "x" as fast as the client takes them
#   /flooded              how far the last flood got, as JSON: the bytes the client took and
#                         whether it went away before the end
import argparse
import json
import signal
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

ap = argparse.ArgumentParser()
ap.add_argument("--lifetime", type=int, default=30)
args = ap.parse_args()
signal.alarm(args.lifetime)

flood = {"sent": 0, "gone": False}


FRAMES = {
    "lengths": b"Content-Length: 3, 5\r\n\r\nhello",
    "twice": b"Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello",
    "chunked": b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "list": b"Content-Length: 5, five\r\n\r\nhello",
    "same": b"Content-Length: 5, 5\r\nContent-Length: 05\r\n\r\nhello",
}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        url = urlparse(self.path)
        query = parse_qs(url.query, keep_blank_values=True)
        parts = url.path.strip("/").split("/")
        if parts[0] == "echo":
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            headers = {}
            for name, value in self.headers.items():
                headers.setdefault(name.lower(), []).append(value)
            out = {"method": self.command, "headers": headers, "body": body}
            self.reply(200, json.dumps(out, sort_keys=True).encode())
        elif parts[0] == "status":
            self.reply(int(parts[1]), f"status {parts[1]}".encode())
        elif parts[0] == "headers":
            self.reply(200, b"ok", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"), ("X-Latin", "caf\xe9"),
                                    ("X-Plain", "  spaced\tout  ")])
        elif parts[0] == "redirect":
            code = int(query.get("code", ["302"])[0])
            self.reply(code, b"moving", [("Location", query["to"][0])])
        elif parts[0] == "chain":
            n = int(parts[1])
            if n == 0:
                self.reply(200, b"done")
            else:
                self.reply(302, b"", [("Location", f"/chain/{n - 1}")])
        elif parts[0] == "slow":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"a")
            self.wfile.flush()
            time.sleep(1)
            self.wfile.write(b"b")
        elif parts[0] == "pieces":
            self.send_response(200)
            self.end_headers()
            for i, piece in enumerate(query["p"]):
                if i:
                    time.sleep(0.2)
                self.wfile.write(bytes.fromhex(piece))
                self.wfile.flush()
        elif parts[0] == "huge":
            mib = int(query.get("mib", ["1"])[0])
            self.send_response(200)
            if "declare" in query:
                self.send_header("Content-Length", str(mib << 20))
            self.end_headers()
            chunk = b"x" * (1 << 20)
            try:
                for _ in range(mib):
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif parts[0] == "frame":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n" + FRAMES[parts[1]])
            self.close_connection = True
        elif parts[0] == "endless":
            self.send_response(200)
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * (64 << 10))
                    time.sleep(0.01)
            except OSError:
                pass
        elif parts[0] == "flood":
            mib = int(query.get("mib", ["1"])[0])
            flood.update(sent=0, gone=False)
            self.send_response(200)
            self.send_header("Content-Length", str(mib << 20))
            self.end_headers()
            chunk = b"x" * (64 << 10)
            try:
                for _ in range(mib * 16):
                    self.wfile.write(chunk)
                    flood["sent"] += len(chunk)
            except OSError:
                flood["gone"] = True
        elif parts[0] == "flooded":
            self.reply(200, json.dumps(flood).encode())
        elif parts[0] == "sleep":
            time.sleep(float(query.get("s", ["3"])[0]))
            self.reply(200, b"late")
        else:
            self.reply(404, b"no such path")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
