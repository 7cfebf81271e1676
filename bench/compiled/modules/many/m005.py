# One of the hundred small modules that many_modules.py imports.
class Square5:
    def __init__(self, side):
        self.side = side


class Dot5:
    pass


def scaled(x):
    return x * 6


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square5) else 0


def label(name):
    return f"{name}-5"


unit = Square5(2)
