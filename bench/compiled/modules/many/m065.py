# One of the hundred small modules that many_modules.py imports.
class Square65:
    def __init__(self, side):
        self.side = side


class Dot65:
    pass


def scaled(x):
    return x * 66


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square65) else 0


def label(name):
    return f"{name}-65"


unit = Square65(2)
