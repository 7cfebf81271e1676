# One of the hundred small modules that many_modules.py imports.
class Square20:
    def __init__(self, side):
        self.side = side


class Dot20:
    pass


def scaled(x):
    return x * 21


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square20) else 0


def label(name):
    return f"{name}-20"


unit = Square20(2)
