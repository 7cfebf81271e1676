# One of the hundred small modules that many_modules.py imports.
class Square58:
    def __init__(self, side):
        self.side = side


class Dot58:
    pass


def scaled(x):
    return x * 59


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square58) else 0


def label(name):
    return f"{name}-58"


unit = Square58(2)
