# One of the hundred small modules that many_modules.py imports.
class Square7:
    def __init__(self, side):
        self.side = side


class Dot7:
    pass


def scaled(x):
    return x * 8


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square7) else 0


def label(name):
    return f"{name}-7"


unit = Square7(2)
