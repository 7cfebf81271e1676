# Spawns 10,000 small threads and collects their results through a queue.
import queue
import threading

results = queue.Queue()


def work(x):
    results.put(x * 2)


threads = [threading.Thread(target=work, args=(i,)) for i in range(10000)]
for t in threads:
    t.start()
total = 0
for t in threads:
    t.join()
    total += results.get()
print(total)
