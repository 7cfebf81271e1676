# One of the hundred small modules that many_modules.py imports.
class Square34:
    def __init__(self, side):
        self.side = side


class Dot34:
    pass


def scaled(x):
    return x * 35


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square34) else 0


def label(name):
    return f"{name}-34"


unit = Square34(2)
