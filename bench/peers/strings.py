# CPython peer of bench/strings_bench.cpp: the same work on the same file, timed the same
# way (best of five runs, milliseconds).
import sys
import time


def best_ms(work, runs=5):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        elapsed = time.perf_counter() - start
        del result
        best = elapsed if best is None else min(best, elapsed)
    return best * 1000


with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
pieces = text.split(",")
needle = "needle in the haystack"
print("split %.1f" % best_ms(lambda: text.split(",")))
print("join %.1f" % best_ms(lambda: ",".join(pieces)))
print("replace %.1f" % best_ms(lambda: text.replace(",", ";;")))
print("upper %.1f" % best_ms(lambda: text.upper()))
print("find %.1f" % best_ms(lambda: text.find(needle)))
