# One of the hundred small modules that many_modules.py imports.
class Square95:
    def __init__(self, side):
        self.side = side


class Dot95:
    pass


def scaled(x):
    return x * 96


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square95) else 0


def label(name):
    return f"{name}-95"


unit = Square95(2)
