# One of the hundred small modules that many_modules.py imports.
class Square56:
    def __init__(self, side):
        self.side = side


class Dot56:
    pass


def scaled(x):
    return x * 57


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square56) else 0


def label(name):
    return f"{name}-56"


unit = Square56(2)
