# One of the hundred small modules that many_modules.py imports.
class Square23:
    def __init__(self, side):
        self.side = side


class Dot23:
    pass


def scaled(x):
    return x * 24


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square23) else 0


def label(name):
    return f"{name}-23"


unit = Square23(2)
