class Particle:
    __slots__ = ("x", "v")

    def __init__(self, x, v):
        self.x = x
        self.v = v


p = Particle(0, 1)
for i in range(3000000):
    p.x = p.x + p.v
    p.v = (p.v + i) % 10
print(p.x)
