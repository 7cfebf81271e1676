# One of the hundred small modules that many_modules.py imports.
class Square46:
    def __init__(self, side):
        self.side = side


class Dot46:
    pass


def scaled(x):
    return x * 47


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square46) else 0


def label(name):
    return f"{name}-46"


unit = Square46(2)
