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


def labels(*raw):
    """A name of the given labels as bytes, which may hold dots and control bytes."""
    return b"".join(bytes([len(l)]) + l for l in raw) + b"\0"


def txt(*parts):
    return b"".join(bytes([len(p)]) + p for p in parts)


# (name, type) -> list of (ttl, type, rdata), or (ttl, type, rdata, owner) for a record of
# another name than the question's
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
    # A server that slips in records for names nobody asked about.
    ("extra.zone.example", A): [(60, A, socket.inet_aton("6.6.6.6"), name("victim.example")),
                                (60, A, socket.inet_aton("10.1.0.3"))],
    ("chain.zone.example", A): [(60, A, socket.inet_aton("6.6.6.6"), name("victim.example")),
                                (60, CNAME, name("hop.zone.example")),
                                (60, A, socket.inet_aton("10.1.0.5"), name("next.zone.example")),
                                (60, CNAME, name("next.zone.example"), name("HOP.zone.example")),
                                (60, CNAME, name("victim.example"), name("elsewhere.example"))],
    ("extra.zone.example", MX): [(60, MX, struct.pack("!H", 1) + name("victim.example"), name("victim.example")),
                                 (60, MX, struct.pack("!H", 2) + name("mx.zone.example"))],
    # Labels holding a dot, a backslash, a NUL, a line end, an escape and a byte over 0x7e.
    ("odd.zone.example", CNAME): [(60, CNAME, labels(b"a.b", b"c\\d", b"\0\r\n\x1b[31m", b"\xff", b"example"))],
    ("odd.zone.example", MX): [(60, MX, struct.pack("!H", 1) + labels(b"x y", b"example"))],
    ("2.0.1.10.in-addr.arpa", PTR): [(60, PTR, labels(b"evil.example\nx", b"test"))],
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
    for ttl, rtype, rdata, *owner in records:
        reply += (owner[0] if owner else struct.pack("!H", 0xC00C))
        reply += struct.pack("!HHIH", rtype, 1, ttl, len(rdata)) + rdata
    sock.sendto(reply, peer)
