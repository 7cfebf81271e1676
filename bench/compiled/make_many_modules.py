#!/usr/bin/env python3
"""Writes the start-up benchmark of a hundred small imported modules into a folder:
many_modules.vemo and many_modules.py, and their modules under modules/many/.

    bench/compiled/make_many_modules.py <folder>
"""
import os
import sys

COUNT = 100


def vemo_module(i):
    return f"""# One of the hundred small modules that many_modules.vemo imports.
type Shape{i} = Square{i} {{ side: Int }} | Dot{i}

fn scaled(x) = x * {i + 1}

export fn area(s) = match s {{
  Square{i} {{ side }} => scaled(side * side),
  _ => 0,
}}
export fn label(name) = "{{name}}-{i}"
export let unit = Square{i} {{ side: 2 }}
"""


def python_module(i):
    return f"""# One of the hundred small modules that many_modules.py imports.
class Square{i}:
    def __init__(self, side):
        self.side = side


class Dot{i}:
    pass


def scaled(x):
    return x * {i + 1}


def area(s):
    return scaled(s.side * s.side) if isinstance(s, Square{i}) else 0


def label(name):
    return f"{{name}}-{i}"


unit = Square{i}(2)
"""


def main():
    out = sys.argv[1]
    many = os.path.join(out, "modules", "many")
    os.makedirs(many, exist_ok=True)
    names = [f"m{i:03d}" for i in range(COUNT)]
    total = " + ".join(f"{n}.area({n}.unit)" for n in names)
    for i, name in enumerate(names):
        with open(os.path.join(many, name + ".vemo"), "w") as f:
            f.write(vemo_module(i))
        with open(os.path.join(many, name + ".py"), "w") as f:
            f.write(python_module(i))
    with open(os.path.join(out, "many_modules.vemo"), "w") as f:
        f.write("# Start-up with a hundred small script modules imported.\n")
        f.writelines(f'import "./modules/many/{n}"\n' for n in names)
        f.write(f"let total = {total}\nprint(total)\nprint({names[-1]}.label(\"last\"))\n")
    with open(os.path.join(out, "many_modules.py"), "w") as f:
        f.write("# Start-up with a hundred small modules imported.\nimport os\nimport sys\n\n")
        f.write('sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "modules", "many"))\n')
        f.writelines(f"import {n}  # noqa: E402\n" for n in names)
        f.write(f"\ntotal = {total}\nprint(total)\nprint({names[-1]}.label(\"last\"))\n")


if __name__ == "__main__":
    main()
