# One of the hundred small modules that many_modules.py imports.
class Square77:
    def __init__(self, side):
        self.side = side


class Dot77:
    pass


def scaled(x):
    return x * 78


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square77) else 0


def label(name):
    return f"{name}-77"


unit = Square77(2)
