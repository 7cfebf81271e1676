# One of the hundred small modules that many_modules.py imports.
class Square33:
    def __init__(self, side):
        self.side = side


class Dot33:
    pass


def scaled(x):
    return x * 34


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square33) else 0


def label(name):
    return f"{name}-33"


unit = Square33(2)
