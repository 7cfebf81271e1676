# One of the hundred small modules that many_modules.py imports.
class Square52:
    def __init__(self, side):
        self.side = side


class Dot52:
    pass


def scaled(x):
    return x * 53


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square52) else 0


def label(name):
    return f"{name}-52"


unit = Square52(2)
