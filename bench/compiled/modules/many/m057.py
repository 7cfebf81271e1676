# One of the hundred small modules that many_modules.py imports.
class Square57:
    def __init__(self, side):
        self.side = side


class Dot57:
    pass


def scaled(x):
    return x * 58


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square57) else 0


def label(name):
    return f"{name}-57"


unit = Square57(2)
