# One of the hundred small modules that many_modules.py imports.
class Square51:
    def __init__(self, side):
        self.side = side


class Dot51:
    pass


def scaled(x):
    return x * 52


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square51) else 0


def label(name):
    return f"{name}-51"


unit = Square51(2)
