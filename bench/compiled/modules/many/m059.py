# One of the hundred small modules that many_modules.py imports.
class Square59:
    def __init__(self, side):
        self.side = side


class Dot59:
    pass


def scaled(x):
    return x * 60


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square59) else 0


def label(name):
    return f"{name}-59"


unit = Square59(2)
