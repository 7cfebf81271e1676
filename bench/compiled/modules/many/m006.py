# One of the hundred small modules that many_modules.py imports.
class Square6:
    def __init__(self, side):
        self.side = side


class Dot6:
    pass


def scaled(x):
    return x * 7


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square6) else 0


def label(name):
    return f"{name}-6"


unit = Square6(2)
