# One of the hundred small modules that many_modules.py imports.
class Square21:
    def __init__(self, side):
        self.side = side


class Dot21:
    pass


def scaled(x):
    return x * 22


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square21) else 0


def label(name):
    return f"{name}-21"


unit = Square21(2)
