# One of the hundred small modules that many_modules.py imports.
class Square0:
    def __init__(self, side):
        self.side = side


class Dot0:
    pass


def scaled(x):
    return x * 1


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square0) else 0


def label(name):
    return f"{name}-0"


unit = Square0(2)
