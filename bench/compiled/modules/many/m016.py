# One of the hundred small modules that many_modules.py imports.
class Square16:
    def __init__(self, side):
        self.side = side


class Dot16:
    pass


def scaled(x):
    return x * 17


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square16) else 0


def label(name):
    return f"{name}-16"


unit = Square16(2)
