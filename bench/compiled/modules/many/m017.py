# One of the hundred small modules that many_modules.py imports.
class Square17:
    def __init__(self, side):
        self.side = side


class Dot17:
    pass


def scaled(x):
    return x * 18


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square17) else 0


def label(name):
    return f"{name}-17"


unit = Square17(2)
