# One of the hundred small modules that many_modules.py imports.
class Square26:
    def __init__(self, side):
        self.side = side


class Dot26:
    pass


def scaled(x):
    return x * 27


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square26) else 0


def label(name):
    return f"{name}-26"


unit = Square26(2)
