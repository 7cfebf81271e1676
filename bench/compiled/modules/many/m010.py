# One of the hundred small modules that many_modules.py imports.
class Square10:
    def __init__(self, side):
        self.side = side


class Dot10:
    pass


def scaled(x):
    return x * 11


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square10) else 0


def label(name):
    return f"{name}-10"


unit = Square10(2)
