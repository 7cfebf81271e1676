# One of the hundred small modules that many_modules.py imports.
class Square35:
    def __init__(self, side):
        self.side = side


class Dot35:
    pass


def scaled(x):
    return x * 36


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square35) else 0


def label(name):
    return f"{name}-35"


unit = Square35(2)
