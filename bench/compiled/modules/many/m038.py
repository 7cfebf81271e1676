# One of the hundred small modules that many_modules.py imports.
class Square38:
    def __init__(self, side):
        self.side = side


class Dot38:
    pass


def scaled(x):
    return x * 39


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square38) else 0


def label(name):
    return f"{name}-38"


unit = Square38(2)
