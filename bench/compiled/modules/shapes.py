from dataclasses import dataclass


def area(s):
    match s:
        case Circle(r=r):
            return 3.0 * r * r
        case Rect(w=w, h=h):
            return w * h
        case Dot():
            return 0.0


@dataclass
class Circle:
    r: float


@dataclass
class Rect:
    w: float
    h: float


@dataclass
class Dot:
    pass


def all():
    return [Circle(1.0), Rect(2.0, 3.0), Dot()]
