# One of the hundred small modules that many_modules.py imports.
class Square98:
    def __init__(self, side):
        self.side = side


class Dot98:
    pass


def scaled(x):
    return x * 99


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square98) else 0


def label(name):
    return f"{name}-98"


unit = Square98(2)
