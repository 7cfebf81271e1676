# One of the hundred small modules that many_modules.py imports.
class Square8:
    def __init__(self, side):
        self.side = side


class Dot8:
    pass


def scaled(x):
    return x * 9


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square8) else 0


def label(name):
    return f"{name}-8"


unit = Square8(2)
