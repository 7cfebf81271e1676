# One of the hundred small modules that many_modules.py imports.
class Square87:
    def __init__(self, side):
        self.side = side


class Dot87:
    pass


def scaled(x):
    return x * 88


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square87) else 0


def label(name):
    return f"{name}-87"


unit = Square87(2)
