import random
random.seed(1)
n = 0.0
for i in range(1000000):
    n = n + random.random()
print("true" if n > 0.0 else "false")
