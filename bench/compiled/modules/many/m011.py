# One of the hundred small modules that many_modules.py imports.
class Square11:
    def __init__(self, side):
        self.side = side


class Dot11:
    pass


def scaled(x):
    return x * 12


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square11) else 0


def label(name):
    return f"{name}-11"


unit = Square11(2)
