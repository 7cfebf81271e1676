# One of the hundred small modules that many_modules.py imports.
class Square9:
    def __init__(self, side):
        self.side = side


class Dot9:
    pass


def scaled(x):
    return x * 10


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square9) else 0


def label(name):
    return f"{name}-9"


unit = Square9(2)
