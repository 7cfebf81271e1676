# One of the hundred small modules that many_modules.py imports.
class Square61:
    def __init__(self, side):
        self.side = side


class Dot61:
    pass


def scaled(x):
    return x * 62


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square61) else 0


def label(name):
    return f"{name}-61"


unit = Square61(2)
