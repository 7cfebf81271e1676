#!/usr/bin/env python3
"""lsp_edits.py VEMO SOURCE [EDITS]: opens SOURCE in `VEMO lsp`, then sends EDITS (default
100) full-text changes, each one line altered, and times each from the change written to
its diagnostics read back. Prints the per-change milliseconds: median, mean, 90th
percentile and the slowest, and the number of diagnostics of the last text."""
import json
import statistics
import subprocess
import sys
import time

vemo, source = sys.argv[1], sys.argv[2]
edits = int(sys.argv[3]) if len(sys.argv) > 3 else 100
text = open(source, encoding="utf-8").read()
server = subprocess.Popen([vemo, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def send(message):
    body = json.dumps(message).encode()
    server.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    server.stdin.flush()


def receive():
    length = None
    while True:
        line = server.stdout.readline()
        if not line:
            sys.exit("the server ended early")
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode().partition(":")
        if name.lower() == "content-length":
            length = int(value)
    return json.loads(server.stdout.read(length))


def diagnostics_of(version):
    while True:
        message = receive()
        if message.get("method") == "textDocument/publishDiagnostics" and message["params"].get("version") == version:
            return message["params"]["diagnostics"]


uri = "file:///bench/edits.vemo"
send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"capabilities": {}}})
send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
      "params": {"textDocument": {"uri": uri, "languageId": "vemo", "version": 0, "text": text}}})
diagnostics_of(0)

lines = text.split("\n")
times = []
found = []
for version in range(1, edits + 1):
    # Typing: one line gains a comment that changes each time, somewhere in the file.
    at = (version * 7919) % len(lines)
    edited = list(lines)
    edited[at] = lines[at] + "  # edit %d" % version
    changed = "\n".join(edited)
    start = time.perf_counter()
    send({"jsonrpc": "2.0", "method": "textDocument/didChange",
          "params": {"textDocument": {"uri": uri, "version": version}, "contentChanges": [{"text": changed}]}})
    found = diagnostics_of(version)
    times.append((time.perf_counter() - start) * 1000)

send({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
send({"jsonrpc": "2.0", "method": "exit"})
server.stdin.close()
server.wait(timeout=10)
times.sort()
print("lines %d, bytes %d, edits %d, diagnostics %d" % (len(lines), len(text.encode()), edits, len(found)))
print("ms per change: median %.1f, mean %.1f, p90 %.1f, max %.1f" % (
    statistics.median(times), statistics.mean(times), times[int(len(times) * 0.9) - 1], times[-1]))
