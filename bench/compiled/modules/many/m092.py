# One of the hundred small modules that many_modules.py imports.
class Square92:
    def __init__(self, side):
        self.side = side


class Dot92:
    pass


def scaled(x):
    return x * 93


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square92) else 0


def label(name):
    return f"{name}-92"


unit = Square92(2)
