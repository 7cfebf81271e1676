# One of the hundred small modules that many_modules.py imports.
class Square75:
    def __init__(self, side):
        self.side = side


class Dot75:
    pass


def scaled(x):
    return x * 76


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square75) else 0


def label(name):
    return f"{name}-75"


unit = Square75(2)
