#!/usr/bin/env python3
"""make_shape.py SHAPE N: one statement of SHAPE, N terms or levels long, on standard output.

Chains (the parser reads them without nesting): chain-plus `1 + 1 + ...`, chain-and
`a and a and ...`, chain-call `a.b().b()...`. Nesting (each level one more for the parser's
limit, so VEMO_MAX_PARSE_DEPTH must be raised past N): nest-call `f(f(...))`, nest-list
`[[...]]`, nest-if `if a {` on a line of its own at every level, nest-arrow `if a => if a
=> ...`, nest-block `{` on a line of its own at every level, nest-pipe `a |> f(a |> f(...))`."""
import sys

shape, n = sys.argv[1], int(sys.argv[2])
shapes = {
    "chain-plus": lambda: "let x = 1" + " + 1" * n,
    "chain-and": lambda: "let x = a" + " and a" * n,
    "chain-call": lambda: "let x = a" + ".b()" * n,
    "nest-call": lambda: "let x = " + "f(" * n + "1" + ")" * n,
    "nest-list": lambda: "let x = " + "[" * n + "1" + "]" * n,
    "nest-if": lambda: "if a {\n" * n + "b()\n" + "}\n" * n,
    "nest-arrow": lambda: "let x = " + "if a => " * n + "1",
    "nest-block": lambda: "{\n" * n + "b()\n" + "}\n" * n,
    "nest-pipe": lambda: "let x = " + "a |> f(" * n + "1" + ")" * n,
}
if shape not in shapes:
    sys.exit("make_shape.py: unknown shape " + shape + " (" + ", ".join(shapes) + ")")
sys.stdout.write(shapes[shape]().rstrip("\n") + "\n")
