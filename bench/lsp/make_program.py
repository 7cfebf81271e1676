#!/usr/bin/env python3
"""make_program.py LINES: a program of about LINES lines as people write them, every name
defined before use, so the check finds little: functions that call earlier ones, local
bindings, loops, matches, maps, lists, pipelines and type definitions. The same LINES
gives the same text."""
import random
import sys

lines = int(sys.argv[1])
rnd = random.Random(lines)
out = ["import std.json", "import std.string as s", ""]
functions = []
types = []

while len(out) < lines:
    k = rnd.randrange(5)
    n = len(functions)
    if k == 0 or n < 3:
        name = "step_%d" % n
        callee = rnd.choice(functions) if functions else "len"
        out += [
            "fn %s(items, factor = 2) {" % name,
            "  let total = 0",
            "  for item in items {",
            "    total = total + item * factor",
            "  }",
            "  if total > 100 { return %s([total]) } else { return total + len(items) }" % callee
            if functions else "  total + len(items)",
            "}",
            "",
        ]
        functions.append(name)
    elif k == 1:
        name = "Shape%d" % len(types)
        out += ["type %s = Circle%d { r: Float } | Square%d { side: Float } | Empty%d" % ((name,) + (len(types),) * 3), ""]
        types.append(name)
    elif k == 2:
        f = rnd.choice(functions)
        out += [
            "fn describe_%d(value) {" % n,
            "  match value {",
            "    0 => \"zero\"",
            "    [a, b] => s.upper(json.encode({first: a, second: b}))",
            "    _ => string(%s([value, 1, 2]))" % f,
            "  }",
            "}",
            "",
        ]
        functions.append("describe_%d" % n)
    elif k == 3:
        f = rnd.choice(functions)
        out += [
            "fn pipeline_%d(xs) {" % n,
            "  let doubled = xs |> map(fn(x) x * 2) |> filter(fn(x) x > 3)",
            "  let summary = {count: len(doubled), first: first(doubled), label: \"run %d\"}" % n,
            "  %s(doubled) + summary.count" % f,
            "}",
            "",
        ]
        functions.append("pipeline_%d" % n)
    else:
        f = rnd.choice(functions)
        out += ["print(%s([%d, %d, %d]))" % (f, rnd.randrange(100), rnd.randrange(100), rnd.randrange(100)), ""]

print("\n".join(out))
