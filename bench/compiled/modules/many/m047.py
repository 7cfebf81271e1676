# One of the hundred small modules that many_modules.py imports.
class Square47:
    def __init__(self, side):
        self.side = side


class Dot47:
    pass


def scaled(x):
    return x * 48


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square47) else 0


def label(name):
    return f"{name}-47"


unit = Square47(2)
