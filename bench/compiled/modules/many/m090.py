# One of the hundred small modules that many_modules.py imports.
class Square90:
    def __init__(self, side):
        self.side = side


class Dot90:
    pass


def scaled(x):
    return x * 91


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square90) else 0


def label(name):
    return f"{name}-90"


unit = Square90(2)
