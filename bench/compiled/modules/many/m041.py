# One of the hundred small modules that many_modules.py imports.
class Square41:
    def __init__(self, side):
        self.side = side


class Dot41:
    pass


def scaled(x):
    return x * 42


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square41) else 0


def label(name):
    return f"{name}-41"


unit = Square41(2)
