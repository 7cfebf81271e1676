# One of the hundred small modules that many_modules.py imports.
class Square30:
    def __init__(self, side):
        self.side = side


class Dot30:
    pass


def scaled(x):
    return x * 31


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square30) else 0


def label(name):
    return f"{name}-30"


unit = Square30(2)
