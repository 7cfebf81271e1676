# CPython peers of bench/builtins_bench.cpp: the same inputs, timed the same way
# (best of several runs, milliseconds).
import json
import random
import time


def best(label, fn, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    print(f"{label:<20} {min(times) * 1000:8.1f} ms")


def json_document(target_bytes):
    parts = []
    size = 1
    i = 0
    while size < target_bytes:
        item = ('{"id":%d,"name":"user %d","score":%d.%d,"active":%s,'
                '"tags":["a","b\\u00e9",null],"note":"line\\nbreak"}'
                % (i, i, i % 1000, i % 7, "true" if i % 2 else "false"))
        parts.append(item)
        size += len(item) + 1
        i += 1
    return "[" + ",".join(parts) + "]"


rng = random.Random(42)
ints = [rng.randrange(1_000_000_000) for _ in range(1_000_000)]
thirds = [i % 3 for i in range(1_000_000)]
doc = json_document(50 << 20)

best("sort 1M ints", lambda: sorted(ints))
best("map str 1M", lambda: list(map(str, ints)))
best("filter bool 1M", lambda: list(filter(bool, thirds)))
best("map lambda 1M", lambda: list(map(lambda x: x * 2, ints)))
best("filter lambda 1M", lambda: list(filter(lambda x: x % 2 == 0, ints)))
best("json 50 MB", lambda: json.loads(doc), runs=3)
