# One of the hundred small modules that many_modules.py imports.
class Square43:
    def __init__(self, side):
        self.side = side


class Dot43:
    pass


def scaled(x):
    return x * 44


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square43) else 0


def label(name):
    return f"{name}-43"


unit = Square43(2)
