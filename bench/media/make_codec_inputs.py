# The codec benchmarks' inputs: 100 MB of log-like text with numbers (it compresses some
# 4:1, like real text) and 1 GB of bytes no compressor could shrink.
import random, sys

d = sys.argv[1]
rng = random.Random(37)
words = ["GET", "POST", "/api/items", "/static/app.js", "user", "session", "ok", "error", "timeout", "cache"]
lines = []
size = 0
while size < 1 << 20:
    line = f"{rng.randrange(10**9)} {rng.choice(words)} {rng.choice(words)} id={rng.randrange(10**6)} t={rng.random():.6f}\n"
    lines.append(line)
    size += len(line)
block = "".join(lines).encode()
with open(d + "/text_100mb.bin", "wb") as f:
    for i in range(100):
        f.write(block[i:] + block[:i])
chunk = rng.randbytes(16 << 20)
with open(d + "/random_1gb.bin", "wb") as f:
    for _ in range(64):
        f.write(chunk)
