# One of the hundred small modules that many_modules.py imports.
class Square1:
    def __init__(self, side):
        self.side = side


class Dot1:
    pass


def scaled(x):
    return x * 2


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square1) else 0


def label(name):
    return f"{name}-1"


unit = Square1(2)
