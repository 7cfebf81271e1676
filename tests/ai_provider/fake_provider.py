#!/usr/bin/env python3
"""A fake language-model provider on 127.0.0.1 for tests: OpenAI, Anthropic and Ollama wire
formats, standard library only.

Usage:
    python3 fake_provider.py --record requests.jsonl [--port-file port.txt] [--lifetime 300]

It binds a free port on 127.0.0.1, prints "PORT <n>" on standard output (and writes the
number to --port-file), and stops by itself after --lifetime seconds. Every request is
appended to the record file as one JSON line:
    {"method": "POST", "path": "/ok/chat/completions", "headers": {...lower-cased...},
     "body": "<the body exactly as sent, as text>"}

Point the client at http://127.0.0.1:<n>/<scenario> as its base address. The first path
segment picks the scenario; the rest is the provider path, which picks the wire format:
/chat/completions (OpenAI), /v1/messages (Anthropic), /api/chat (Ollama), /embeddings
(OpenAI embeddings), /api/embeddings (Ollama embeddings). A segment may carry a tag after
a dot ("flaky.a") so that counting scenarios start afresh for each test.

Scenarios:
    ok            the answer "Hello from fake" with token usage; streams as SSE/NDJSON
    say~<text>    the answer <text>, percent-encoded in the path (a dot as %2E, since a
                  plain dot starts the tag), e.g. say~print%28%29; say~<a>~<b>~<c> answers
                  <a>, then <b>, then <c> to every later request (counted per segment)
    echo          the answer "echo: " and the last user text
    prose         a chatty prose answer around the value 42
    flaky         503 with a JSON error twice, then ok (counted per segment)
    ratelimit     429 with a JSON error, always
    unauthorized  401 with a JSON error whose message repeats the key that was sent
    html404       404 with an HTML page
    emptyerror    400 with the body {}
    nulltext      200, the answer text is null
    floatusage    200, ok but the token counts are floats
    tools         tool calls (two) while the last message is no tool result, then "done"
    split         a stream cut into awkward pieces: inside data: lines, inside UTF-8
                  characters, CRLF lines, [DONE] before a last line, no final newline
    slow          a stream whose first delta comes 1.5 s before the rest
    redirect      307 to the same path on http://localhost:<n>/ok (another origin)
    huge          200 with a 20 MiB body (and a 20 MiB line when streamed)
    stream401     401 with a long JSON body, for the streaming path
    overflow      200 with the body {"x": 1e999}, a number no double holds, on every path
    overflowusage 200, the ok answer (or an embedding) whose usage count is 1e999
    unstreamed    a streamed request answered as if it were not: the whole ok answer as one
                  JSON document spread over lines
    unstreamednull the same with the answer text null
    emptybody     200 with an empty body, on every path
    notjson       200 with a plain-text body that is neither JSON nor a stream, on every path
    nodelta       a stream in the provider's own form whose lines carry no delta
"""

import argparse
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORD_LOCK = threading.Lock()
COUNTS = {}
ARGS = None


def provider_of(rest):
    if rest.endswith("/api/embeddings"):
        return "ollama-embed"
    if rest.endswith("/embeddings"):
        return "openai-embed"
    if rest.endswith("/v1/messages"):
        return "anthropic"
    if rest.endswith("/api/chat"):
        return "ollama"
    return "openai"


def answer_json(provider, text, usage=True, float_usage=False):
    n_in, n_out = (12.0, 5.0) if float_usage else (12, 5)
    if provider == "anthropic":
        reply = {"id": "msg_1", "type": "message", "role": "assistant",
                 "content": [{"type": "text", "text": text}]}
        if usage:
            reply["usage"] = {"input_tokens": n_in, "output_tokens": n_out}
        return reply
    if provider == "ollama":
        reply = {"model": "m", "message": {"role": "assistant", "content": text}, "done": True}
        if usage:
            reply["prompt_eval_count"] = n_in
            reply["eval_count"] = n_out
        return reply
    reply = {"id": "c1", "object": "chat.completion",
             "choices": [{"index": 0, "message": {"role": "assistant", "content": text}}]}
    if usage:
        reply["usage"] = {"prompt_tokens": n_in, "completion_tokens": n_out}
    return reply


def error_json(provider, message):
    if provider == "ollama":
        return {"error": message}
    return {"error": {"message": message, "type": "invalid_request_error"}}


def tool_calls_json(provider):
    if provider == "anthropic":
        return {"content": [{"type": "text", "text": "Let me look."},
                            {"type": "tool_use", "id": "tu_1", "name": "weather", "input": {"city": "Oslo"}},
                            {"type": "tool_use", "id": "tu_2", "name": "clock", "input": {}}]}
    if provider == "ollama":
        return {"message": {"role": "assistant", "content": "",
                            "tool_calls": [{"id": "x", "function": {"name": "weather", "arguments": {"city": "Oslo"}}},
                                           {"function": {"name": "clock", "arguments": {}}}]}}
    return {"choices": [{"message": {"role": "assistant", "content": None, "tool_calls": [
        {"id": "call_a", "type": "function", "function": {"name": "weather", "arguments": "{\"city\":\"Oslo\"}"}},
        {"id": "call_b", "type": "function", "function": {"name": "clock", "arguments": "{}"}}]}}]}


def last_is_tool_result(provider, request):
    messages = request.get("messages") or []
    if not messages:
        return False
    last = messages[-1]
    if provider == "anthropic":
        content = last.get("content")
        return isinstance(content, list) and any(
            isinstance(b, dict) and b.get("type") == "tool_result" for b in content)
    return last.get("role") == "tool"


def last_user_text(request):
    for m in reversed(request.get("messages") or []):
        if m.get("role") == "user" and isinstance(m.get("content"), str):
            return m["content"]
    return ""


def stream_pieces(provider, deltas):
    """The stream as byte pieces, each sent on its own with a pause in between."""
    lines = []
    if provider == "anthropic":
        lines.append(b"event: message_start\r\n")
        lines.append(b'data: {"type":"message_start","message":{"id":"m"}}\r\n\r\n')
        for d in deltas:
            payload = json.dumps({"type": "content_block_delta", "index": 0,
                                  "delta": {"type": "text_delta", "text": d}}, ensure_ascii=False)
            lines.append(b"event: content_block_delta\r\n")
            lines.append(("data: " + payload + "\r\n\r\n").encode())
        lines.append(b'data: {"type":"message_stop"}')
    elif provider == "ollama":
        for d in deltas:
            lines.append((json.dumps({"message": {"role": "assistant", "content": d}, "done": False},
                                     ensure_ascii=False) + "\n").encode())
        lines.append(b'{"message":{"role":"assistant","content":""},"done":true}')
    else:
        lines.append(b": keep-alive comment\n")
        for i, d in enumerate(deltas):
            payload = json.dumps({"choices": [{"index": 0, "delta": {"content": d}}]}, ensure_ascii=False)
            sep = "data:" if i % 2 else "data: "
            lines.append((sep + payload + "\n\n").encode())
        lines.append(b'data: {"choices":[]}\n')
        lines.append(b"data: [DONE]\n\n")
        # Reading goes on after [DONE]; a last line without a newline still counts.
        tail = json.dumps({"choices": [{"delta": {"content": "!"}}]})
        lines.append(("data: " + tail).encode())
    return b"".join(lines)


def awkward_split(data):
    """Cuts inside every "data:" marker and inside every multi-byte UTF-8 character."""
    cuts = set()
    i = data.find(b"data:")
    while i >= 0:
        cuts.add(i + 2)
        i = data.find(b"data:", i + 1)
    for j, byte in enumerate(data):
        if byte >= 0xC0:  # the lead byte of a multi-byte character: cut after it
            cuts.add(j + 1)
    cuts.add(len(data) // 3)
    pieces, start = [], 0
    for c in sorted(cuts):
        if 0 < c < len(data):
            pieces.append(data[start:c])
            start = c
    pieces.append(data[start:])
    return [p for p in pieces if p]


STREAM_DELTAS = ["Hé", "llo ", "wörld ", "🌍", ""]

NO_DELTA = {
    "openai": b': keep-alive\n\ndata: {"choices":[]}\n\ndata: [DONE]\n\n',
    "anthropic": b'event: ping\ndata: {"type":"ping"}\n\n',
    "ollama": b'{"message":{"role":"assistant","content":""},"done":false}\n{"done":true}\n',
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        with RECORD_LOCK, open(ARGS.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")

    def send_bytes(self, status, body, content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, status, value):
        self.send_bytes(status, json.dumps(value).encode())

    def send_stream(self, pieces, pause, first_pause=0.0):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for n, piece in enumerate(pieces):
            self.wfile.write(piece)
            self.wfile.flush()
            time.sleep(first_pause if n == 0 and first_pause else pause)
        self.close_connection = True

    def do_GET(self):
        self.record(b"")
        self.send_json(405, {"error": "POST only"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        path = self.path
        segment, _, rest = path.lstrip("/").partition("/")
        rest = "/" + rest
        scenario = segment.split(".")[0]
        with RECORD_LOCK:
            COUNTS[segment] = COUNTS.get(segment, 0) + 1
            count = COUNTS[segment]
        provider = provider_of(rest)
        try:
            request = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            request = {}
        streaming = bool(request.get("stream")) if isinstance(request, dict) else False

        # Python's json writes no such number, so these bodies are spelled out.
        if scenario == "overflow":
            return self.send_bytes(200, b'{"x": 1e999}')
        if scenario == "emptybody":
            return self.send_bytes(200, b"")
        if scenario == "notjson":
            return self.send_bytes(200, b"Hello from fake\nin plain text\n", "text/plain")
        if scenario == "overflowusage":
            if provider.endswith("-embed"):
                return self.send_bytes(200, b'{"data": [{"embedding": [0.5], "index": 0}], "usage": {"prompt_tokens": 1e999}}')
            reply = answer_json(provider, "Hello from fake")
            counts = reply if provider == "ollama" else reply["usage"]
            first = "prompt_eval_count" if provider == "ollama" else next(iter(counts))
            counts[first] = "<overflow>"
            return self.send_bytes(200, json.dumps(reply).replace('"<overflow>"', "1e999").encode())

        if provider.endswith("-embed"):
            return self.embeddings(provider, scenario, request)

        if scenario == "redirect":
            where = "http://localhost:%d/ok%s" % (self.server.server_address[1], rest)
            return self.send_bytes(307, b"", headers=[("Location", where)])
        if scenario == "flaky" and count <= 2:
            return self.send_json(503, error_json(provider, "overloaded, try again"))
        if scenario == "ratelimit":
            return self.send_json(429, error_json(provider, "slow down (%d)" % count))
        if scenario == "unauthorized":
            key = self.headers.get("x-api-key") or (self.headers.get("Authorization") or "").replace("Bearer ", "")
            return self.send_json(401, error_json(provider, "Incorrect API key provided: " + key))
        if scenario == "stream401":
            return self.send_json(401, error_json(provider, "bad key " + "x" * 300))
        if scenario == "html404":
            return self.send_bytes(404, b"<html><body>Not Found</body></html>", "text/html")
        if scenario == "emptyerror":
            return self.send_json(400, {})
        if scenario == "huge":
            if streaming:
                line = b"data: " + b"x" * (20 << 20)
                return self.send_stream([line[i:i + (1 << 20)] for i in range(0, len(line), 1 << 20)], 0)
            return self.send_bytes(200, b'{"pad":"' + b"x" * (20 << 20) + b'"}')

        if scenario == "tools":
            if last_is_tool_result(provider, request):
                return self.send_json(200, answer_json(provider, "done", usage=False))
            return self.send_json(200, tool_calls_json(provider))

        if scenario in ("unstreamed", "unstreamednull"):
            text = "Hello from fake" if scenario == "unstreamed" else None
            return self.send_bytes(200, json.dumps(answer_json(provider, text), indent=2).encode())
        if streaming:
            if scenario == "nodelta":
                return self.send_stream([NO_DELTA[provider]], 0)
            data = stream_pieces(provider, STREAM_DELTAS)
            if scenario == "slow":
                first_end = data.find(b"\n", data.find("Hé".encode())) + 1
                return self.send_stream([data[:first_end], data[first_end:]], 0, first_pause=1.5)
            if scenario == "split":
                return self.send_stream(awkward_split(data), 0.02)
            return self.send_stream([data], 0)

        if scenario == "nulltext":
            reply = answer_json(provider, None)
            return self.send_json(200, reply)
        if scenario.startswith("say~"):
            texts = segment[len("say~"):].split(".")[0].split("~")
            text = urllib.parse.unquote(texts[min(count, len(texts)) - 1])
        elif scenario == "echo":
            text = "echo: " + last_user_text(request)
        elif scenario == "prose":
            text = "Sure! Having looked at it carefully, the answer is 42. Let me know if you need more."
        else:
            text = "Hello from fake"
        self.send_json(200, answer_json(provider, text, float_usage=(scenario == "floatusage")))

    def embeddings(self, provider, scenario, request):
        if scenario == "unauthorized":
            return self.send_json(401, error_json("openai" if provider == "openai-embed" else "ollama",
                                                  "Incorrect API key provided"))
        if scenario == "html404":
            return self.send_bytes(500, b"<html>oops</html>", "text/html")
        if scenario == "nulltext":
            return self.send_json(200, {"data": []})
        vector = [0.5, 1, -2, "skip", 0.1]
        if provider == "ollama-embed":
            return self.send_json(200, {"embedding": vector})
        return self.send_json(200, {"data": [{"embedding": vector, "index": 0}], "model": request.get("model")})


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--port-file")
    parser.add_argument("--lifetime", type=float, default=300.0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="answer over TLS with this certificate")
    ARGS = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if ARGS.tls:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*ARGS.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if ARGS.port_file:
        tmp = ARGS.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, ARGS.port_file)
    print("PORT %d" % port, flush=True)
    timer = threading.Timer(ARGS.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
