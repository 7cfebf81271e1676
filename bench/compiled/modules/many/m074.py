# One of the hundred small modules that many_modules.py imports.
class Square74:
    def __init__(self, side):
        self.side = side


class Dot74:
    pass


def scaled(x):
    return x * 75


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square74) else 0


def label(name):
    return f"{name}-74"


unit = Square74(2)
