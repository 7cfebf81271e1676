# One of the hundred small modules that many_modules.py imports.
class Square3:
    def __init__(self, side):
        self.side = side


class Dot3:
    pass


def scaled(x):
    return x * 4


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square3) else 0


def label(name):
    return f"{name}-3"


unit = Square3(2)
