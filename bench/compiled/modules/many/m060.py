# One of the hundred small modules that many_modules.py imports.
class Square60:
    def __init__(self, side):
        self.side = side


class Dot60:
    pass


def scaled(x):
    return x * 61


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square60) else 0


def label(name):
    return f"{name}-60"


unit = Square60(2)
