# One of the hundred small modules that many_modules.py imports.
class Square18:
    def __init__(self, side):
        self.side = side


class Dot18:
    pass


def scaled(x):
    return x * 19


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square18) else 0


def label(name):
    return f"{name}-18"


unit = Square18(2)
