# One of the hundred small modules that many_modules.py imports.
class Square13:
    def __init__(self, side):
        self.side = side


class Dot13:
    pass


def scaled(x):
    return x * 14


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square13) else 0


def label(name):
    return f"{name}-13"


unit = Square13(2)
