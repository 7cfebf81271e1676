# One of the hundred small modules that many_modules.py imports.
class Square39:
    def __init__(self, side):
        self.side = side


class Dot39:
    pass


def scaled(x):
    return x * 40


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square39) else 0


def label(name):
    return f"{name}-39"


unit = Square39(2)
