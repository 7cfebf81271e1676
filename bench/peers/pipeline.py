xs = list(range(1000))
total = 0
for round in range(1000):
    total += len([y for y in (x * 3 + round for x in xs) if y % 2 == 0])
print(total)
