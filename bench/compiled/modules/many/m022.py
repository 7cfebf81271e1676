# One of the hundred small modules that many_modules.py imports.
class Square22:
    def __init__(self, side):
        self.side = side


class Dot22:
    pass


def scaled(x):
    return x * 23


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square22) else 0


def label(name):
    return f"{name}-22"


unit = Square22(2)
