# One of the hundred small modules that many_modules.py imports.
class Square42:
    def __init__(self, side):
        self.side = side


class Dot42:
    pass


def scaled(x):
    return x * 43


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square42) else 0


def label(name):
    return f"{name}-42"


unit = Square42(2)
