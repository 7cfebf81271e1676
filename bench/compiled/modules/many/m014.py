# One of the hundred small modules that many_modules.py imports.
class Square14:
    def __init__(self, side):
        self.side = side


class Dot14:
    pass


def scaled(x):
    return x * 15


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square14) else 0


def label(name):
    return f"{name}-14"


unit = Square14(2)
