# One of the hundred small modules that many_modules.py imports.
class Square37:
    def __init__(self, side):
        self.side = side


class Dot37:
    pass


def scaled(x):
    return x * 38


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square37) else 0


def label(name):
    return f"{name}-37"


unit = Square37(2)
