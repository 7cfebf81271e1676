# One of the hundred small modules that many_modules.py imports.
class Square99:
    def __init__(self, side):
        self.side = side


class Dot99:
    pass


def scaled(x):
    return x * 100


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square99) else 0


def label(name):
    return f"{name}-99"


unit = Square99(2)
