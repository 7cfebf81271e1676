# One of the hundred small modules that many_modules.py imports.
class Square72:
    def __init__(self, side):
        self.side = side


class Dot72:
    pass


def scaled(x):
    return x * 73


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square72) else 0


def label(name):
    return f"{name}-72"


unit = Square72(2)
