# One of the hundred small modules that many_modules.py imports.
class Square28:
    def __init__(self, side):
        self.side = side


class Dot28:
    pass


def scaled(x):
    return x * 29


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square28) else 0


def label(name):
    return f"{name}-28"


unit = Square28(2)
