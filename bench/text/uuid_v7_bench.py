# Python 3.11's uuid has no version 7: the same layout made the way its uuid4 is, from
# os.urandom, with the millisecond counter that keeps one process's UUIDs increasing.
import os, time, uuid
last = -1
counter = 0
def uuid7():
    global last, counter
    rand = int.from_bytes(os.urandom(12), "big")
    ms = time.time_ns() // 1000000
    if ms > last:
        last, counter = ms, rand >> 55
    elif counter < (1 << 42) - 1:
        counter += 1
    else:
        last, counter = last + 1, rand >> 55
    value = (last << 80) | (7 << 76) | ((counter >> 30) << 64) | (2 << 62) | ((counter & ((1 << 30) - 1)) << 32) | (rand & 0xffffffff)
    return uuid.UUID(int=value)
n = 0
for i in range(1000000):
    n = n + len(str(uuid7()))
print(n)
