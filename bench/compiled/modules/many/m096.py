# One of the hundred small modules that many_modules.py imports.
class Square96:
    def __init__(self, side):
        self.side = side


class Dot96:
    pass


def scaled(x):
    return x * 97


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square96) else 0


def label(name):
    return f"{name}-96"


unit = Square96(2)
