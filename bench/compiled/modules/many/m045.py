# One of the hundred small modules that many_modules.py imports.
class Square45:
    def __init__(self, side):
        self.side = side


class Dot45:
    pass


def scaled(x):
    return x * 46


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square45) else 0


def label(name):
    return f"{name}-45"


unit = Square45(2)
