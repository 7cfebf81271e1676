def step(x):
    return x % 7 + 1


total = 0
for i in range(5000000):
    total += step(i)
print(total)
