from dataclasses import dataclass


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


def area(s):
    match s:
        case Circle(r=r):
            return 3.0 * r * r
        case Rect(w=w, h=h):
            return w * h
        case Dot():
            return 0.0


def total():
    shapes = [Circle(1.0), Rect(2.0, 3.0), Dot()]
    s = 0.0
    for i in range(3000000):
        s = s + area(shapes[i % 3])
    return s


print(int(total()))
