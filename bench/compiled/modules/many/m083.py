# One of the hundred small modules that many_modules.py imports.
class Square83:
    def __init__(self, side):
        self.side = side


class Dot83:
    pass


def scaled(x):
    return x * 84


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square83) else 0


def label(name):
    return f"{name}-83"


unit = Square83(2)
