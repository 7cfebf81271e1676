# One of the hundred small modules that many_modules.py imports.
class Square50:
    def __init__(self, side):
        self.side = side


class Dot50:
    pass


def scaled(x):
    return x * 51


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square50) else 0


def label(name):
    return f"{name}-50"


unit = Square50(2)
