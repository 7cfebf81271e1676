# One of the hundred small modules that many_modules.py imports.
class Square94:
    def __init__(self, side):
        self.side = side


class Dot94:
    pass


def scaled(x):
    return x * 95


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square94) else 0


def label(name):
    return f"{name}-94"


unit = Square94(2)
