# One of the hundred small modules that many_modules.py imports.
class Square66:
    def __init__(self, side):
        self.side = side


class Dot66:
    pass


def scaled(x):
    return x * 67


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square66) else 0


def label(name):
    return f"{name}-66"


unit = Square66(2)
