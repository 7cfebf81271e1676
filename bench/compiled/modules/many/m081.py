# One of the hundred small modules that many_modules.py imports.
class Square81:
    def __init__(self, side):
        self.side = side


class Dot81:
    pass


def scaled(x):
    return x * 82


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square81) else 0


def label(name):
    return f"{name}-81"


unit = Square81(2)
