parts = []
for i in range(500000):
    parts.append(f"item {i}: {i * 2}")
print(len(",".join(parts)))
