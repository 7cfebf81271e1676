# One of the hundred small modules that many_modules.py imports.
class Square64:
    def __init__(self, side):
        self.side = side


class Dot64:
    pass


def scaled(x):
    return x * 65


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square64) else 0


def label(name):
    return f"{name}-64"


unit = Square64(2)
