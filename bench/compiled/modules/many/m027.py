# One of the hundred small modules that many_modules.py imports.
class Square27:
    def __init__(self, side):
        self.side = side


class Dot27:
    pass


def scaled(x):
    return x * 28


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square27) else 0


def label(name):
    return f"{name}-27"


unit = Square27(2)
