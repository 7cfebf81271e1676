# One of the hundred small modules that many_modules.py imports.
class Square79:
    def __init__(self, side):
        self.side = side


class Dot79:
    pass


def scaled(x):
    return x * 80


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square79) else 0


def label(name):
    return f"{name}-79"


unit = Square79(2)
