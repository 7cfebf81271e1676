# One of the hundred small modules that many_modules.py imports.
class Square31:
    def __init__(self, side):
        self.side = side


class Dot31:
    pass


def scaled(x):
    return x * 32


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square31) else 0


def label(name):
    return f"{name}-31"


unit = Square31(2)
