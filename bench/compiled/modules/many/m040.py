# One of the hundred small modules that many_modules.py imports.
class Square40:
    def __init__(self, side):
        self.side = side


class Dot40:
    pass


def scaled(x):
    return x * 41


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square40) else 0


def label(name):
    return f"{name}-40"


unit = Square40(2)
