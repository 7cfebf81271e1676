# One of the hundred small modules that many_modules.py imports.
class Square67:
    def __init__(self, side):
        self.side = side


class Dot67:
    pass


def scaled(x):
    return x * 68


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square67) else 0


def label(name):
    return f"{name}-67"


unit = Square67(2)
