# One of the hundred small modules that many_modules.py imports.
class Square15:
    def __init__(self, side):
        self.side = side


class Dot15:
    pass


def scaled(x):
    return x * 16


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square15) else 0


def label(name):
    return f"{name}-15"


unit = Square15(2)
