# One of the hundred small modules that many_modules.py imports.
class Square91:
    def __init__(self, side):
        self.side = side


class Dot91:
    pass


def scaled(x):
    return x * 92


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square91) else 0


def label(name):
    return f"{name}-91"


unit = Square91(2)
