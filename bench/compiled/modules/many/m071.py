# One of the hundred small modules that many_modules.py imports.
class Square71:
    def __init__(self, side):
        self.side = side


class Dot71:
    pass


def scaled(x):
    return x * 72


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square71) else 0


def label(name):
    return f"{name}-71"


unit = Square71(2)
