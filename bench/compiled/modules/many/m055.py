# One of the hundred small modules that many_modules.py imports.
class Square55:
    def __init__(self, side):
        self.side = side


class Dot55:
    pass


def scaled(x):
    return x * 56


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square55) else 0


def label(name):
    return f"{name}-55"


unit = Square55(2)
