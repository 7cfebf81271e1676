# One of the hundred small modules that many_modules.py imports.
class Square2:
    def __init__(self, side):
        self.side = side


class Dot2:
    pass


def scaled(x):
    return x * 3


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square2) else 0


def label(name):
    return f"{name}-2"


unit = Square2(2)
