# One of the hundred small modules that many_modules.py imports.
class Square80:
    def __init__(self, side):
        self.side = side


class Dot80:
    pass


def scaled(x):
    return x * 81


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square80) else 0


def label(name):
    return f"{name}-80"


unit = Square80(2)
