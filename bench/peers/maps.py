m = {}
for i in range(300000):
    m["k" + str(i)] = i
hits = 0
for i in range(300000):
    hits = hits + m["k" + str(i)]
print([len(m), hits])
