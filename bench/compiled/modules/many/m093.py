# One of the hundred small modules that many_modules.py imports.
class Square93:
    def __init__(self, side):
        self.side = side


class Dot93:
    pass


def scaled(x):
    return x * 94


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square93) else 0


def label(name):
    return f"{name}-93"


unit = Square93(2)
