import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "modules"))
import shapes  # noqa: E402


def total():
    everything = shapes.all()
    s = 0.0
    for i in range(3000000):
        s = s + shapes.area(everything[i % 3])
    return s


print(int(total()))
