# One of the hundred small modules that many_modules.py imports.
class Square53:
    def __init__(self, side):
        self.side = side


class Dot53:
    pass


def scaled(x):
    return x * 54


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square53) else 0


def label(name):
    return f"{name}-53"


unit = Square53(2)
