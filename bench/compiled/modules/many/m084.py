# One of the hundred small modules that many_modules.py imports.
class Square84:
    def __init__(self, side):
        self.side = side


class Dot84:
    pass


def scaled(x):
    return x * 85


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square84) else 0


def label(name):
    return f"{name}-84"


unit = Square84(2)
