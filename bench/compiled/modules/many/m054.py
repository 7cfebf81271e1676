# One of the hundred small modules that many_modules.py imports.
class Square54:
    def __init__(self, side):
        self.side = side


class Dot54:
    pass


def scaled(x):
    return x * 55


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square54) else 0


def label(name):
    return f"{name}-54"


unit = Square54(2)
