xs = []
for i in range(2000000):
    xs.append(i)
total = 0
for x in xs:
    total = total + x
print([len(xs), total])
