# One of the hundred small modules that many_modules.py imports.
class Square86:
    def __init__(self, side):
        self.side = side


class Dot86:
    pass


def scaled(x):
    return x * 87


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square86) else 0


def label(name):
    return f"{name}-86"


unit = Square86(2)
