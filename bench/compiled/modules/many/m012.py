# One of the hundred small modules that many_modules.py imports.
class Square12:
    def __init__(self, side):
        self.side = side


class Dot12:
    pass


def scaled(x):
    return x * 13


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square12) else 0


def label(name):
    return f"{name}-12"


unit = Square12(2)
