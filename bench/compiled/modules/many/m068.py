# One of the hundred small modules that many_modules.py imports.
class Square68:
    def __init__(self, side):
        self.side = side


class Dot68:
    pass


def scaled(x):
    return x * 69


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square68) else 0


def label(name):
    return f"{name}-68"


unit = Square68(2)
