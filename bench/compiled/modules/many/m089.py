# One of the hundred small modules that many_modules.py imports.
class Square89:
    def __init__(self, side):
        self.side = side


class Dot89:
    pass


def scaled(x):
    return x * 90


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square89) else 0


def label(name):
    return f"{name}-89"


unit = Square89(2)
