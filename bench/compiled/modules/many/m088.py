# One of the hundred small modules that many_modules.py imports.
class Square88:
    def __init__(self, side):
        self.side = side


class Dot88:
    pass


def scaled(x):
    return x * 89


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square88) else 0


def label(name):
    return f"{name}-88"


unit = Square88(2)
