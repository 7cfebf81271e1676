# One of the hundred small modules that many_modules.py imports.
class Square73:
    def __init__(self, side):
        self.side = side


class Dot73:
    pass


def scaled(x):
    return x * 74


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square73) else 0


def label(name):
    return f"{name}-73"


unit = Square73(2)
