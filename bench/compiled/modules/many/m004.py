# One of the hundred small modules that many_modules.py imports.
class Square4:
    def __init__(self, side):
        self.side = side


class Dot4:
    pass


def scaled(x):
    return x * 5


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square4) else 0


def label(name):
    return f"{name}-4"


unit = Square4(2)
