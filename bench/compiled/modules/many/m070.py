# One of the hundred small modules that many_modules.py imports.
class Square70:
    def __init__(self, side):
        self.side = side


class Dot70:
    pass


def scaled(x):
    return x * 71


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square70) else 0


def label(name):
    return f"{name}-70"


unit = Square70(2)
