# One of the hundred small modules that many_modules.py imports.
class Square85:
    def __init__(self, side):
        self.side = side


class Dot85:
    pass


def scaled(x):
    return x * 86


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square85) else 0


def label(name):
    return f"{name}-85"


unit = Square85(2)
