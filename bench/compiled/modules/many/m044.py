# One of the hundred small modules that many_modules.py imports.
class Square44:
    def __init__(self, side):
        self.side = side


class Dot44:
    pass


def scaled(x):
    return x * 45


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square44) else 0


def label(name):
    return f"{name}-44"


unit = Square44(2)
