# One of the hundred small modules that many_modules.py imports.
class Square48:
    def __init__(self, side):
        self.side = side


class Dot48:
    pass


def scaled(x):
    return x * 49


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square48) else 0


def label(name):
    return f"{name}-48"


unit = Square48(2)
