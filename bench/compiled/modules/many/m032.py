# One of the hundred small modules that many_modules.py imports.
class Square32:
    def __init__(self, side):
        self.side = side


class Dot32:
    pass


def scaled(x):
    return x * 33


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square32) else 0


def label(name):
    return f"{name}-32"


unit = Square32(2)
