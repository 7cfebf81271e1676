# One of the hundred small modules that many_modules.py imports.
class Square76:
    def __init__(self, side):
        self.side = side


class Dot76:
    pass


def scaled(x):
    return x * 77


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square76) else 0


def label(name):
    return f"{name}-76"


unit = Square76(2)
