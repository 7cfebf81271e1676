# One of the hundred small modules that many_modules.py imports.
class Square63:
    def __init__(self, side):
        self.side = side


class Dot63:
    pass


def scaled(x):
    return x * 64


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square63) else 0


def label(name):
    return f"{name}-63"


unit = Square63(2)
