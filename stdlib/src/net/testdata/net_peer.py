# A line-driven TCP peer for std.net's tests. It binds 127.0.0.1 on a free port, prints
# the port and serves connections one after another until --lifetime seconds have passed.
# Commands, one per line:
#   SEND <text>   sends <text> with Python escapes decoded (\r, \n, \xff ...)
#   STARTTLS      answers "OK\n", then runs TLS as the server with --cert/--key
#   CLOSE         ends the connection (sending close_notify under TLS)
#   DROP          ends the connection without close_notify
# Any other line is sent back as it came.
import argparse
import signal
import socket
import ssl
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--cert")
ap.add_argument("--key")
ap.add_argument("--lifetime", type=int, default=20)
args = ap.parse_args()
signal.alarm(args.lifetime)

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)


def lines(sock):
    buf = b""
    while True:
        while b"\n" not in buf:
            chunk = sock.recv(4096)
            if not chunk:
                return
            buf += chunk
        line, buf = buf.split(b"\n", 1)
        yield line


def serve(sock):
    while True:
        for line in lines(sock):
            if line.startswith(b"SEND "):
                sock.sendall(line[5:].decode("unicode_escape").encode("latin-1"))
            elif line == b"STARTTLS":
                sock.sendall(b"OK\n")
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(args.cert, args.key)
                sock = ctx.wrap_socket(sock, server_side=True)
                break
            elif line == b"CLOSE":
                if isinstance(sock, ssl.SSLSocket):
                    sock = sock.unwrap()
                sock.close()
                return
            elif line == b"DROP":
                sock.shutdown(socket.SHUT_RDWR)
                sock.close()
                return
            else:
                sock.sendall(line + b"\n")
        else:
            sock.close()
            return


# One connection at a time, for as long as the peer lives.
while True:
    conn, _ = listener.accept()
    try:
        serve(conn)
    except (OSError, ssl.SSLError):
        conn.close()
