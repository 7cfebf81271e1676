class Vec:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, b):
        return Vec(self.x + b.x, self.y + b.y)

    def scale(self, k):
        return Vec(self.x * k, self.y * k)

    def dot(self, b):
        return self.x * b.x + self.y * b.y


def run(n):
    acc = Vec(0, 0)
    total = 0
    for i in range(n):
        v = Vec(i % 10, i % 7)
        acc = acc.add(v.scale(2))
        total = total + v.dot(acc)
    return [acc.x, acc.y, total]


print(run(300000))
