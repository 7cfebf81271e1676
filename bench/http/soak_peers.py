# The hostile and the WebSocket side of the soak (soak.sh), against the soak server on
# 127.0.0.1: echo clients, and clients that drop mid-request, ask HTTP/2 for answers
# without a body, abandon silent streams, trickle request heads and send bad Hosts. Each
# kind runs in a thread of its own until the time is up.
# Usage: soak_peers.py <port> <seconds>. Prints one line per kind: what it did and how many
# outcomes were not the expected ones; exits 1 when there were any.
import base64, os, socket, sys, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "harness"))
from server_peer import read_head

port, seconds = int(sys.argv[1]), float(sys.argv[2])
until = time.time() + seconds
lock = threading.Lock()
done, errors, notes = {}, {}, {}


def count(kind, ok, note=None):
    with lock:
        done[kind] = done.get(kind, 0) + 1
        if not ok:
            errors[kind] = errors.get(kind, 0) + 1
            if note and kind not in notes:
                notes[kind] = note


def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=10)


def status_of(data):
    try:
        return int(data.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return None


# --- WebSocket echo ---------------------------------------------------------------------

def ws_frame(opcode, payload):
    key = os.urandom(4)
    n = len(payload)
    head = bytes([0x80 | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    else:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def ws_read(s, pending):
    while True:
        if len(pending) >= 2:
            n, at = pending[1] & 0x7F, 2
            if n == 126 and len(pending) >= 4:
                n, at = int.from_bytes(pending[2:4], "big"), 4
            if n != 126 and len(pending) >= at + n:
                return pending[0] & 0x0F, pending[at:at + n], pending[at + n:]
        chunk = s.recv(65536)
        if not chunk:
            return None, b"", b""
        pending += chunk


def ws_client():
    while time.time() < until:
        try:
            with connect() as s:
                key = base64.b64encode(os.urandom(16))
                s.sendall(b"GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
                head, pending = read_head(s)
                if status_of(head) != 101:
                    count("websocket echo", False, f"upgrade answered {head[:40]!r}")
                    continue
                ok = True
                for i in range(50):
                    message = f"message {i} ".encode() * (1 + i % 7)
                    s.sendall(ws_frame(0x1, message))
                    opcode, payload, pending = ws_read(s, pending)
                    ok = ok and opcode == 0x1 and payload == message
                s.sendall(ws_frame(0x8, (1000).to_bytes(2, "big")))
                opcode, payload, pending = ws_read(s, pending)
                ok = ok and opcode == 0x8
                count("websocket echo", ok, "echo or close differed")
        except OSError as e:
            count("websocket echo", False, repr(e))


# --- hostile HTTP/1.1 -------------------------------------------------------------------

def dropper():
    """Clients that go mid-request: half a head, or a head and half its body."""
    pieces = [b"GET /hel", b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + b"u" * 5000]
    i = 0
    while time.time() < until:
        try:
            with connect() as s:
                s.sendall(pieces[i % 2])
                time.sleep(0.01)
            count("drop mid-request", True)
        except OSError as e:
            count("drop mid-request", False, repr(e))
        i += 1
        time.sleep(0.02)


def abandoner():
    """Clients that ask for a stream the script never feeds, read its head and go."""
    while time.time() < until:
        try:
            with connect() as s:
                s.sendall(b"GET /silent HTTP/1.1\r\nHost: x\r\n\r\n")
                head = read_head(s)[0]
            count("silent stream abandoned", status_of(head) == 200, f"got {head[:40]!r}")
        except OSError as e:
            count("silent stream abandoned", False, repr(e))
        time.sleep(0.02)


def bad_hosts():
    """Requests whose Host is no host are answered 400 and closed; a good one is served."""
    rows = [(b"a b", 400), (b"a, b", 400), (b"example.com:8080", 200)]
    i = 0
    while time.time() < until:
        host, want = rows[i % len(rows)]
        i += 1
        try:
            with connect() as s:
                s.sendall(b"GET /hello HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n")
                head = read_head(s)[0]
            count("bad Host", status_of(head) == want, f"{host!r} got {head[:40]!r}")
        except OSError as e:
            count("bad Host", False, repr(e))
        time.sleep(0.02)


def slowloris():
    """Twenty connections that each send a header line now and then and never end their
    head: the read timeout cuts each off, and a new one takes its place."""
    held = []
    while time.time() < until:
        while len(held) < 20:
            try:
                s = connect()
                s.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n")
                held.append((s, time.time()))
            except OSError as e:
                count("slowloris", False, repr(e))
                break
        time.sleep(1)
        for entry in list(held):
            s, since = entry
            try:
                s.sendall(b"X-a: b\r\n")
                s.settimeout(0.01)
                cut = s.recv(100) == b""
            except socket.timeout:
                cut = False
            except OSError:
                cut = True
            if cut:
                # Cut off at the read timeout (soak.sh sets it to 5 s), not before.
                count("slowloris", time.time() - since > 4, f"cut after {time.time() - since:.1f} s")
                s.close()
                held.remove(entry)
    for s, _ in held:
        s.close()


# --- hostile HTTP/2 ---------------------------------------------------------------------

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def h2_frame(kind, flags, stream, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


def literal(name, value):
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def h2_request(stream, method, path):
    block = (literal(b":method", method) + literal(b":scheme", b"http") + literal(b":path", path) +
             literal(b":authority", b"127.0.0.1"))
    return h2_frame(0x1, 0x5, stream, block)


def bodiless_h2():
    """One long-lived HTTP/2 connection at a time asking, over and over, for a HEAD, a 304
    and a 204 whose handler gave a body, then a GET: every stream must end."""
    while time.time() < until:
        try:
            with connect() as s:
                s.sendall(PREFACE + h2_frame(0x4, 0, 0) + h2_frame(0x8, 0, 0, (1 << 30).to_bytes(4, "big")))
                stream, pending = 1, b""
                started = time.time()
                while time.time() < until and time.time() - started < 30:
                    rows = [(b"HEAD", b"/hello"), (b"GET", b"/status?s=304"), (b"GET", b"/status?s=204"),
                            (b"GET", b"/hello")]
                    ids = []
                    for method, path in rows:
                        s.sendall(h2_request(stream, method, path))
                        ids.append(stream)
                        stream += 2
                    ended = set()
                    deadline = time.time() + 10
                    while len(ended) < len(ids) and time.time() < deadline:
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        pending += chunk
                        while len(pending) >= 9 and len(pending) >= 9 + int.from_bytes(pending[:3], "big"):
                            n = int.from_bytes(pending[:3], "big")
                            kind, flags = pending[3], pending[4]
                            sid = int.from_bytes(pending[5:9], "big") & 0x7FFFFFFF
                            if kind == 0x4 and not flags & 1:
                                s.sendall(h2_frame(0x4, 1, 0))
                            if kind in (0x0, 0x1) and flags & 1:
                                ended.add(sid)
                            pending = pending[9 + n:]
                    count("HEAD, 304 and 204 over h2", len(ended) == len(ids), f"{len(ended)} of {len(ids)} ended")
                    time.sleep(0.05)
        except OSError as e:
            count("HEAD, 304 and 204 over h2", False, repr(e))


kinds = [ws_client] * 4 + [dropper, abandoner, bad_hosts, slowloris, bodiless_h2]
threads = [threading.Thread(target=k) for k in kinds]
for t in threads:
    t.start()
for t in threads:
    t.join()
for kind in sorted(done):
    line = f"{kind}: {done[kind]} done, {errors.get(kind, 0)} errors"
    if kind in notes:
        line += f" (first: {notes[kind]})"
    print(line)
sys.exit(1 if errors else 0)
