#!/usr/bin/python3
"""A package host for tests, on 127.0.0.1 at a free port that it prints first.

  package_server.py serve ROOT     Git smart HTTP (git http-backend) for the bare
                                   repositories under ROOT, files under ROOT/files at
                                   /files/..., and a few answers that misbehave on purpose;
                                   a repository named tags-<n> lists n tags without
                                   existing. It is also a proxy that takes CONNECT to the
                                   code host's archive endpoint and answers there itself,
                                   over TLS with the certificate ROOT/tls/archives.pem that
                                   it makes at start: with HTTPS_PROXY set to its address
                                   and SSL_CERT_FILE to that file, a download of
                                   https://codeload.github.com/<owner>/<repo>/zip/refs/tags/<tag>
                                   gets the zip of the tag of ROOT/github.com/<owner>/<repo>.git
                                   and never leaves the machine. Every request is logged in
                                   ROOT/requests.log with its Authorization header, those
                                   of the archive endpoint by their whole URL.
                                   Stops when its parent goes or after ten minutes.
  package_server.py repo BARE SPEC A bare repository at BARE with one commit and tag per
                                   version of SPEC (JSON: [{"tag": ..., "files": {...}}]).
"""
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

GIT = shutil.which("git") or "/usr/bin/git"
CODE_HOST = "github.com"
ARCHIVE_HOST = "codeload.github.com"


def make_certificate(root):
    """ROOT/tls/archives.pem and its key, self-signed for the archive endpoint's name."""
    tls = os.path.join(root, "tls")
    os.makedirs(tls, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", os.path.join(tls, "archives.key"), "-out", os.path.join(tls, "archives.pem"),
                    "-days", "2", "-subj", "/CN=vemo-test", "-addext", "subjectAltName=DNS:" + ARCHIVE_HOST],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls, "archives.pem"), os.path.join(tls, "archives.key"))
    return context


def make_repo(bare, spec):
    work = tempfile.mkdtemp()
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@t", GIT_AUTHOR_DATE="2020-01-01T00:00:00Z",
               GIT_COMMITTER_DATE="2020-01-01T00:00:00Z")
    git = lambda *a: subprocess.run([GIT, "-C", work, *a], check=True, env=env, stdout=subprocess.DEVNULL)
    git("init", "-q", "-b", "main")
    for version in spec:
        for name in os.listdir(work):
            if name != ".git":
                p = os.path.join(work, name)
                shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        for name, text in version["files"].items():
            p = os.path.join(work, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(text)
        git("add", "-A")
        git("commit", "-q", "--allow-empty", "-m", version["tag"])
        if version.get("annotated"):
            git("tag", "-a", "-m", version["tag"], version["tag"])
        else:
            git("tag", version["tag"])
    os.makedirs(os.path.dirname(bare), exist_ok=True)
    subprocess.run([GIT, "clone", "-q", "--bare", work, bare], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(work)


class Handler(BaseHTTPRequestHandler):
    root = "."
    tls = None  # the archive endpoint's TLS context
    disable_nagle_algorithm = True  # the head and the body go out as separate writes
    archives = {}  # (repository, tag) -> zip bytes: a code host serves its archives from a cache too
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def shown_path(self):
        return self.path

    def log_request_line(self):
        with open(os.path.join(self.root, "requests.log"), "a") as log:
            log.write("%s %s auth=%s\n" % (self.command, self.shown_path(), self.headers.get("Authorization", "none")))

    def do_CONNECT(self):
        self.log_request_line()
        self.close_connection = True
        if self.path != ARCHIVE_HOST + ":443":
            return self.answer(403)
        self.send_response(200, "Connection established")
        self.end_headers()
        try:
            tunnel = self.tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            ArchiveEndpoint(tunnel, self.client_address, self.server)
        except (ssl.SSLError, OSError):
            pass
        finally:
            tunnel.close()

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.log_request_line()
        url = urlsplit(self.path)
        path = url.path
        if path.endswith(".git/info/refs") and path.split("/")[-3].startswith("tags-"):
            return self.many_tags(int(path.split("/")[-3][5:-4]))
        if ".git/" in path:
            return self.git_backend(url)
        parts = path.strip("/").split("/")
        if parts[0] == "files":
            p = os.path.join(self.root, "files", *parts[1:])
            if not os.path.isfile(p):
                return self.answer(404)
            with open(p, "rb") as f:
                return self.answer(200, f.read())
        if parts[0] == "redirect":  # /redirect/<n>/<rest>: n redirects, the last to /<rest>
            n = int(parts[1])
            rest = "/".join(parts[2:])
            target = "/%s" % rest if n <= 1 else "/redirect/%d/%s" % (n - 1, rest)
            return self.answer(302, b"", [("Location", target)])
        if parts[0] == "redirect-to":
            return self.answer(302, b"", [("Location", parse_qs(url.query)["url"][0])])
        if parts[0] == "status":
            return self.answer(int(parts[1]))
        if parts[0] == "auth":
            return self.answer(200, self.headers.get("Authorization", "none").encode())
        if parts[0] == "bytes":
            return self.answer(200, b"x" * int(parts[1]))
        if parts[0] == "cut":  # promises more than it sends
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            self.close_connection = True
            return
        if parts[0] == "slow":  # /slow/<kib>: a KiB every 20 ms
            n = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n * 1024))
            self.end_headers()
            for _ in range(n):
                self.wfile.write(b"x" * 1024)
                self.wfile.flush()
                time.sleep(0.02)
            return
        return self.answer(404)

    def do_POST(self):
        self.log_request_line()
        return self.git_backend(urlsplit(self.path))

    def archive(self, owner, repo, tag):
        bare = os.path.join(self.root, CODE_HOST, owner, repo + ".git")
        if not os.path.isdir(bare):
            return self.answer(404)
        with self.lock:
            data = self.archives.get((bare, tag))
        if data is None:
            out = subprocess.run([GIT, "-C", bare, "archive", "--format=zip", "--prefix=%s-%s/" % (repo, tag.lstrip("v")), tag],
                                 capture_output=True)
            if out.returncode != 0:
                return self.answer(404)
            data = out.stdout
            with self.lock:
                self.archives[(bare, tag)] = data
        return self.answer(200, data, [("Content-Type", "application/zip")])

    def many_tags(self, n):
        def pkt(line):
            return b"%04x" % (len(line) + 4) + line
        refs = [pkt(b"%040x refs/tags/v1.0.%d\n" % (i, i)) for i in range(n)]
        self.answer(200, pkt(b"# service=git-upload-pack\n") + b"0000" + b"".join(refs) + b"0000",
                    [("Content-Type", "application/x-git-upload-pack-advertisement")])

    def git_backend(self, url):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        env = dict(os.environ, GIT_PROJECT_ROOT=self.root, GIT_HTTP_EXPORT_ALL="1", PATH_INFO=url.path,
                   QUERY_STRING=url.query, REQUEST_METHOD=self.command,
                   CONTENT_TYPE=self.headers.get("Content-Type", ""), CONTENT_LENGTH=str(length),
                   REMOTE_ADDR="127.0.0.1")
        if self.headers.get("Git-Protocol"):
            env["GIT_PROTOCOL"] = self.headers["Git-Protocol"]
        out = subprocess.run([GIT, "http-backend"], input=body, capture_output=True, env=env).stdout
        head, _, payload = out.partition(b"\r\n\r\n")
        status, headers = 200, []
        for line in head.split(b"\r\n"):
            k, _, v = line.decode().partition(":")
            if k.lower() == "status":
                status = int(v.split()[0])
            elif k:
                headers.append((k, v.strip()))
        self.answer(status, payload, headers)


class ArchiveEndpoint(Handler):
    """The code host's archive endpoint, inside a tunnel: /<owner>/<repo>/zip/refs/tags/<tag>."""

    def shown_path(self):
        return "https://" + ARCHIVE_HOST + self.path

    def do_GET(self):
        self.log_request_line()
        parts = urlsplit(self.path).path.strip("/").split("/")
        if len(parts) >= 6 and parts[2:5] == ["zip", "refs", "tags"]:
            return self.archive(parts[0], parts[1], "/".join(parts[5:]))
        return self.answer(404)

    def do_POST(self):
        self.log_request_line()
        return self.answer(404)

    def do_CONNECT(self):
        self.log_request_line()
        return self.answer(405)


def serve(root):
    Handler.root = os.path.abspath(root)
    Handler.tls = make_certificate(Handler.root)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    parent, started = os.getppid(), time.time()

    def watch():
        while os.getppid() == parent and time.time() - started < 600:
            time.sleep(0.2)
        server.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2])
    elif sys.argv[1] == "repo":
        make_repo(sys.argv[2], json.loads(sys.argv[3]))
