# Opens N idle keep-alive connections to 127.0.0.1:PORT, checks one request still gets an
# answer while they are open, and prints the server's thread count and resident memory.
import os, socket, sys, time
port, n, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
socks = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    socks.append(s)
time.sleep(1)
probe = socket.create_connection(("127.0.0.1", port))
probe.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
answered = probe.recv(4096).startswith(b"HTTP/1.1 200")
status = open(f"/proc/{pid}/status").read()
field = lambda name: next(l.split()[1] for l in status.splitlines() if l.startswith(name))
print(f"{n} idle connections: answered={answered} threads={field('Threads:')} rss={int(field('VmRSS:')) // 1024} MiB")
