def make_adder(k):
    return lambda x: x + k


add3 = make_adder(3)
s = 0
for i in range(5000000):
    s = add3(s)
print(s)
