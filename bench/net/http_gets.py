# GETS sequential GETs of the server at PORT through http.client, each checked for its
# status, on one HTTPConnection as the module's documentation does it (keep-alive); with
# FRESH=1 a new connection for every GET, as std.http makes. Prints the seconds of the
# loop alone.
import http.client
import os
import time

gets = int(os.environ.get("GETS", "1000"))
port = int(os.environ["PORT"])
fresh = os.environ.get("FRESH") == "1"
conn = http.client.HTTPConnection("127.0.0.1", port)
start = time.monotonic()
for _ in range(gets):
    if fresh:
        conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", "/")
    r = conn.getresponse()
    r.read()
    if r.status != 200:
        raise SystemExit("not 200")
    if fresh:
        conn.close()
print(time.monotonic() - start)
