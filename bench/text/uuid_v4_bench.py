import uuid
n = 0
for i in range(1000000):
    n = n + len(str(uuid.uuid4()))
print(n)
