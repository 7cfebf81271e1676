# One of the hundred small modules that many_modules.py imports.
class Square62:
    def __init__(self, side):
        self.side = side


class Dot62:
    pass


def scaled(x):
    return x * 63


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square62) else 0


def label(name):
    return f"{name}-62"


unit = Square62(2)
