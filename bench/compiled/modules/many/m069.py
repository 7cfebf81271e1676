# One of the hundred small modules that many_modules.py imports.
class Square69:
    def __init__(self, side):
        self.side = side


class Dot69:
    pass


def scaled(x):
    return x * 70


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square69) else 0


def label(name):
    return f"{name}-69"


unit = Square69(2)
