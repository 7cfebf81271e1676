# One of the hundred small modules that many_modules.py imports.
class Square97:
    def __init__(self, side):
        self.side = side


class Dot97:
    pass


def scaled(x):
    return x * 98


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square97) else 0


def label(name):
    return f"{name}-97"


unit = Square97(2)
