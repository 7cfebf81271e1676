# One of the hundred small modules that many_modules.py imports.
class Square82:
    def __init__(self, side):
        self.side = side


class Dot82:
    pass


def scaled(x):
    return x * 83


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square82) else 0


def label(name):
    return f"{name}-82"


unit = Square82(2)
