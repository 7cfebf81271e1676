# One of the hundred small modules that many_modules.py imports.
class Square24:
    def __init__(self, side):
        self.side = side


class Dot24:
    pass


def scaled(x):
    return x * 25


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square24) else 0


def label(name):
    return f"{name}-24"


unit = Square24(2)
