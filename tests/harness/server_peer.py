# What the python fixtures that test a `vemo` server against real clients share: the faults
# they print at the end, a read to the end of a raw socket, and the server itself as a child
# process on a free port of 127.0.0.1. A fixture puts this folder on sys.path by its own
# location, so it imports the same whether a unit test or a developer runs it.
import os, socket, subprocess, threading

faults = []


def check(name, got, want):
    if got != want:
        faults.append(f"{name}: got {got!r}, want {want!r}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_all(s, wait):
    """What arrives on socket `s` until the peer closes it or `wait` seconds pass without a
    byte, and whether it was closed."""
    s.settimeout(wait)
    got = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return got, True
            got += chunk
    except socket.timeout:
        return got, False


def read_head(s):
    """What arrives on socket `s` until the end of a response head (or the close): the head
    and whatever came after it."""
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    head, _, rest = got.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", rest


class Server:
    """`command + [script]` with PORT set to a free port. Variables in `drop` are taken out
    of the inherited environment, then `env` is laid over it. The constructor returns once
    the server has written its first line of standard error, the banner it prints when it
    listens."""

    def __init__(self, command, script, env=None, drop=("VEMO_LOG",)):
        self.port = free_port()
        full = dict(os.environ, PORT=str(self.port))
        for name in drop:
            full.pop(name, None)
        full.update(env or {})
        self.proc = subprocess.Popen(command + [script], env=full, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.banner = self.proc.stderr.readline().decode()
        self.err = []
        # Drained as it comes, so that a chatty server never blocks on a full pipe.
        self.reader = threading.Thread(target=lambda: self.err.extend(l.decode() for l in self.proc.stderr))
        self.reader.start()

    def wait(self, timeout):
        """Once the server has been asked to stop: its standard output and the rest of its
        standard error. One that is still running after `timeout` seconds is killed and
        counted as a fault."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            faults.append("server did not stop")
        self.reader.join()
        return self.proc.stdout.read().decode(), "".join(self.err)
