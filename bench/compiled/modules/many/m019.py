# One of the hundred small modules that many_modules.py imports.
class Square19:
    def __init__(self, side):
        self.side = side


class Dot19:
    pass


def scaled(x):
    return x * 20


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square19) else 0


def label(name):
    return f"{name}-19"


unit = Square19(2)
