# One of the hundred small modules that many_modules.py imports.
class Square78:
    def __init__(self, side):
        self.side = side


class Dot78:
    pass


def scaled(x):
    return x * 79


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square78) else 0


def label(name):
    return f"{name}-78"


unit = Square78(2)
