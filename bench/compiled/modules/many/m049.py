# One of the hundred small modules that many_modules.py imports.
class Square49:
    def __init__(self, side):
        self.side = side


class Dot49:
    pass


def scaled(x):
    return x * 50


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square49) else 0


def label(name):
    return f"{name}-49"


unit = Square49(2)
