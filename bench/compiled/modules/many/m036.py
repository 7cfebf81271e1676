# One of the hundred small modules that many_modules.py imports.
class Square36:
    def __init__(self, side):
        self.side = side


class Dot36:
    pass


def scaled(x):
    return x * 37


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square36) else 0


def label(name):
    return f"{name}-36"


unit = Square36(2)
