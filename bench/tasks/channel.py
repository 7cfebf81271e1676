# 1,000,000 integers through a bounded queue from one thread to another.
import queue
import threading

q = queue.Queue(maxsize=1024)
done = object()
result = []


def produce(n):
    for i in range(n):
        q.put(i)
    q.put(done)


def consume():
    total = 0
    while True:
        v = q.get()
        if v is done:
            break
        total += v
    result.append(total)


p = threading.Thread(target=produce, args=(1000000,))
c = threading.Thread(target=consume)
p.start()
c.start()
p.join()
c.join()
print(result[0])
