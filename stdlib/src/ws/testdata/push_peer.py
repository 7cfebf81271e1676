# A raw-socket client of a `vemo` server serving push_serve.vemo. Once upgraded it sends
# nothing and waits for the message the server pushes while the server's own read of the
# connection is waiting; then it answers and expects its answer back.
# Usage: push_peer.py <plain|tls> <server command...>. Prints "ok", or one line per fault.
import base64, os, shutil, socket, ssl, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "tests", "harness"))
import server_peer
from server_peer import check, faults

case, command = sys.argv[1], sys.argv[2:]
env = {}
tmp = tempfile.mkdtemp()
cert, key = os.path.join(tmp, "c.pem"), os.path.join(tmp, "c.key")
if case == "tls":
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=vemo-test",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    env = {"CERT": cert, "KEY": key}
server = server_peer.Server(command, os.path.join(here, "push_serve.vemo"), env)


def connect():
    s = socket.create_connection(("127.0.0.1", server.port), timeout=5)
    if case == "tls":
        s = ssl.create_default_context(cafile=cert).wrap_socket(s, server_hostname="127.0.0.1")
    return s


class Reader:
    def __init__(self, s):
        self.s, self.buf = s, b""

    def exact(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def head(self):
        while b"\r\n\r\n" not in self.buf:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        return head

    def frame(self):
        b0, b1 = self.exact(2)
        return b0 & 0x0F, self.exact(b1 & 0x7F)


def masked(opcode, payload):
    mask = os.urandom(4)
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def next_frame(r, what, wait):
    r.s.settimeout(wait)
    try:
        return r.frame()
    except (socket.timeout, EOFError, OSError) as e:
        faults.append(f"{what}: {type(e).__name__}")
        return None


s = connect()
r = Reader(s)
key = base64.b64encode(os.urandom(16))
s.sendall(b"GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
          b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
check("upgrade", r.head().split(b"\r\n")[0], b"HTTP/1.1 101 Switching Protocols")
check("pushed while the server's read waits", next_frame(r, "no push within 3 seconds", 3), (1, b"pushed"))
s.sendall(masked(1, b"answer"))
check("the read's message", next_frame(r, "no answer", 5), (1, b"got answer"))
s.sendall(masked(8, b"\x03\xe8"))
got = next_frame(r, "no close", 5)
check("close", got and got[0], 8)
s.close()

with connect() as stop:
    stop.sendall(b"GET /stop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    server_peer.read_all(stop, 2)
out, err = server.wait(10)
check("standard error", err, "vemo http: stopped\n")
shutil.rmtree(tmp, ignore_errors=True)
print("\n".join(faults) if faults else "ok")
