#!/usr/bin/env python3
"""make_source.py LINES: a program of LINES lines or a few more on standard output, written loosely
(odd spacing, redundant parentheses, comments, blank runs) so that `vemo fmt` rewrites
most of it: functions, bindings, calls, maps, lists, matches, loops, pipelines and long
lines that the formatter breaks. The same LINES gives the same text."""
import random
import sys

lines = int(sys.argv[1])
rnd = random.Random(lines)
out = []


def name(prefix):
    return "%s%d" % (prefix, rnd.randrange(1000))


def expr(depth=0):
    k = rnd.randrange(9 if depth < 2 else 4)
    if k == 0:
        return str(rnd.randrange(100000))
    if k == 1:
        return name("v")
    if k == 2:
        return '"text %d"' % rnd.randrange(100)
    if k == 3:
        return "%d.%d" % (rnd.randrange(100), rnd.randrange(10))
    if k == 4:
        return "( %s + %s )*%s" % (expr(depth + 1), expr(depth + 1), expr(depth + 1))
    if k == 5:
        return "%s( %s,%s )" % (name("f"), expr(depth + 1), expr(depth + 1))
    if k == 6:
        return "[%s, %s,%s]" % (expr(depth + 1), expr(depth + 1), expr(depth + 1))
    if k == 7:
        return "{key: %s, \"other-key\": %s}" % (expr(depth + 1), expr(depth + 1))
    return "%s |> %s(%s) |> %s" % (expr(depth + 1), name("g"), expr(depth + 1), name("h"))


while len(out) < lines:
    # Whole statements only: the text ends with the one that reaches LINES.
    k = rnd.randrange(10)
    if k < 3:
        out.append("let  %s =  %s  # note %d" % (name("v"), expr(), rnd.randrange(10)))
    elif k == 3:
        out.append("fn %s(a, b = 2) {" % name("f"))
        out.append("  let x = a+b")
        out.append("  if x > 10 { return x } else { return %s }" % expr(1))
        out.append("}")
    elif k == 4:
        out.append("match %s {" % name("v"))
        out.append("  0 => %s" % expr(1))
        out.append("  [a, b] => a + b")
        out.append("  _ => null")
        out.append("}")
    elif k == 5:
        out.append("for (i, item) in enumerate(%s) {" % name("xs"))
        out.append("    print(i, item)")
        out.append("}")
    elif k == 6:
        out.append("result_%d = compute_the_value(first_argument_%d, second_argument_%d, third: %s, fourth: %s)"
                   % (rnd.randrange(100), rnd.randrange(100), rnd.randrange(100), expr(1), expr(1)))
    elif k == 7:
        out.append("")
        out.append("")
        out.append("# a comment on its own line")
    elif k == 8:
        out.append("let f%d = |x| x * 2" % rnd.randrange(1000))
    else:
        out.append("%s.field = %s" % (name("obj"), expr()))

sys.stdout.write("\n".join(out) + "\n")
