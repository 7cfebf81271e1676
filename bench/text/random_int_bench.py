import random
random.seed(1)
n = 0
for i in range(1000000):
    n = n + random.randint(1, 6)
print("true" if n > 1000000 else "false")
