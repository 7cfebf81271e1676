# A tiny DNS server over UDP for std.dns's tests. It binds 127.0.0.1 on a free port,
# prints the port, answers from the zone below, writes each question ("name type") to
# --log, and exits by itself after --lifetime seconds.
import argparse
import signal
import socket
import struct

ap = argparse.ArgumentParser()
ap.add_argument("--log", required=True)
ap.add_argument("--lifetime", type=int, default=20)
args = ap.parse_args()
signal.alarm(args.lifetime)

A, CNAME, PTR, MX, TXT, AAAA = 1, 5, 12, 15, 16, 28


def name(text):
    out = b""
    for label in [l for l in text.split(".") if l]:
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def txt(*parts):
    return b"".join(bytes([len(p)]) + p for p in parts)


# (name, type) -> list of (ttl, type, rdata)
ZONE = {
    ("multi.zone.example", A): [(60, A, socket.inet_aton("10.1.0.2")), (60, A, socket.inet_aton("10.1.0.1")),
                                (60, A, socket.inet_aton("10.1.0.2"))],
    ("multi.zone.example", AAAA): [(60, AAAA, socket.inet_pton(socket.AF_INET6, "2001:db8::5"))],
    ("multi.zone.example", TXT): [(60, TXT, txt(b"ab", b"cd")), (60, TXT, txt(b"a")), (60, TXT, txt(b"\xff")),
                                  (60, TXT, b"")],
    ("multi.zone.example", MX): [(60, MX, struct.pack("!H", 5) + name("")),
                                 (60, MX, struct.pack("!H", 1) + name("mx.zone.example"))],
    ("alias.zone.example", A): [(60, CNAME, name("multi.zone.example")),
                                (60, A, socket.inet_aton("10.1.0.1"))],
    ("alias.zone.example", CNAME): [(60, CNAME, name("multi.zone.example."))],
    ("v6only.zone.example", AAAA): [(60, AAAA, socket.inet_pton(socket.AF_INET6, "2001:db8::7"))],
    ("ttl0.zone.example", A): [(0, A, socket.inet_aton("10.1.0.9"))],
    ("1.0.1.10.in-addr.arpa", PTR): [(60, PTR, name("b.zone.example")), (60, PTR, name("a.zone.example."))],
    ("empty.zone.example", A): [],
}
EXISTING = {n for (n, _) in ZONE}

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
print(sock.getsockname()[1], flush=True)

while True:
    query, peer = sock.recvfrom(4096)
    (qid, _flags, qd) = struct.unpack("!HHH", query[:6])
    at, labels = 12, []
    while query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode())
        at += 1 + query[at]
    qname = ".".join(labels).lower()
    qtype = struct.unpack("!H", query[at + 1:at + 3])[0]
    question = query[12:at + 5]
    with open(args.log, "a") as log:
        log.write(f"{qname} {qtype}\n")
    records = ZONE.get((qname, qtype), [])
    rcode = 0 if qname in EXISTING else 3
    reply = struct.pack("!HHHHHH", qid, 0x8180 | rcode, 1, len(records), 0, 0) + question
    for ttl, rtype, rdata in records:
        reply += struct.pack("!HHHIH", 0xC00C, rtype, 1, ttl, len(rdata)) + rdata
    sock.sendto(reply, peer)
