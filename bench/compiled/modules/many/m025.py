# One of the hundred small modules that many_modules.py imports.
class Square25:
    def __init__(self, side):
        self.side = side


class Dot25:
    pass


def scaled(x):
    return x * 26


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square25) else 0


def label(name):
    return f"{name}-25"


unit = Square25(2)
