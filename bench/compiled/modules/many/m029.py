# One of the hundred small modules that many_modules.py imports.
class Square29:
    def __init__(self, side):
        self.side = side


class Dot29:
    pass


def scaled(x):
    return x * 30


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square29) else 0


def label(name):
    return f"{name}-29"


unit = Square29(2)
