#!/usr/bin/env python3
"""The Markdown mode of script_test_runner, on small pages whose verdict is known.

usage: markdown_runner_test.py <script_test_runner> <vemo>

Each case is a page, the exit status the runner must give and lines its report must hold
(each the start of a line, after the page's name and line number where it names a block).
A last case blesses a page and compares the page it leaves with the one expected.
"""
import os
import subprocess
import sys
import tempfile

RUNNER = os.path.abspath(sys.argv[1])
VEMO = os.path.abspath(sys.argv[2])

F = "```"

CASES = [
    ("a formatted program and its output",
     f"{F}vemo run\nlet m = {{ a: 1 }}\nprint(m)\n{F}\n\n{F}output\n{{a: 1}}\n{F}\n",
     0, ["page.md: 1 program(s) ran, 1 block(s) checked for layout, 0 failed"]),
    ("a program that vemo fmt would change",
     f"{F}vemo run\nlet m = {{a: 1}}\nprint(m)\n{F}\n\n{F}output\n{{a: 1}}\n{F}\n",
     1, ["page.md:1: the block is not in the layout `vemo fmt` writes",
         "+ let m = { a: 1 }", "- let m = {a: 1}"]),
    ("a block that is not run is held to the layout too",
     f"{F}vemo\nfn f(x) {{\n  x\n}}\n{F}\n",
     1, ["page.md:1: the block is not in the layout `vemo fmt` writes", "+     x"]),
    ("unformatted exempts a program from the layout, not from its run",
     f"{F}vemo run unformatted\nprint(1_000)\n{F}\n\n{F}output\n1000\n{F}\n",
     0, ["page.md: 1 program(s) ran, 0 block(s) checked for layout, 0 failed"]),
    ("an unformatted program still runs",
     f"{F}vemo run unformatted\nprint(1_000)\n{F}\n\n{F}output\n1_000\n{F}\n",
     1, ["page.md:1: standard output differs from the `output` block on line 5"]),
    ("a block that does not parse",
     f"text\n\n{F}vemo\nlet x =\n{F}\n",
     1, ["page.md:3: the block does not parse as a whole program (Parse error:"]),
    ("a piece of a program marked unformatted",
     f"{F}vemo unformatted\nlet x =\n{F}\n",
     0, ["page.md: 0 program(s) ran, 0 block(s) checked for layout, 0 failed"]),
    ("a misspelt word after vemo",
     f"{F}vemo runn\nprint(1)\n{F}\n",
     1, ["page.md:1: unknown word 'runn' after `vemo`"]),
    ("standard error is compared when a stderr block follows the output",
     f"{F}vemo run\nimport std.log\n\nprint(\"out\")\nlog.error(\"err\")\n{F}\n\n{F}output\nout\n{F}\n\n"
     f"{F}stderr\n[ERROR] err\n{F}\n",
     0, ["page.md: 1 program(s) ran, 1 block(s) checked for layout, 0 failed"]),
    ("a stderr block that differs",
     f"{F}vemo run\nimport std.log\n\nlog.error(\"err\")\n{F}\n\n{F}output\n{F}\n\n{F}stderr\n[WARN] err\n{F}\n",
     1, ["page.md:1: standard error differs from the `stderr` block on line 10", "+ [ERROR] err"]),
    ("without a stderr block, standard error is not compared",
     f"{F}vemo run\nimport std.log\n\nlog.error(\"err\")\n{F}\n\n{F}output\n{F}\n",
     0, []),
    ("a program that fails, with its status and its message naming main.vemo",
     f"{F}vemo run\nprint(len([1], 2))\n{F}\n\n{F}output\n{F}\n\n{F}stderr status=1\n"
     "main.vemo:1: arity-mismatch: 'len' takes at most 1 argument(s), got 2\n"
     f"program not started - fix the error(s) above (vemo check main.vemo shows all findings)\n{F}\n",
     0, []),
    ("a program that fails without saying so",
     f"{F}vemo run\nprint(len([1], 2))\n{F}\n\n{F}output\n{F}\n",
     1, ["page.md:1: exit status 1, expected 0"]),
    ("a stderr block with an unknown word",
     f"{F}vemo run\nprint(1)\n{F}\n\n{F}output\n1\n{F}\n\n{F}stderr status=x\n{F}\n",
     1, ["page.md:9: unknown word 'status=x' after `stderr`"]),
    ("a stderr block with no program before it",
     f"{F}stderr\nboom\n{F}\n",
     1, ["page.md:1: an `stderr` block that no `vemo run` block comes before"]),
]

# A page whose program is laid out by hand and whose output is stale, and what blessing
# makes of it: both blocks rewritten, the text around them kept.
BLESS_BEFORE = (f"Intro.\n\n{F}vemo run\nfor x in [1, 2] {{\n  print(x)\n}}\n{F}\n\n{F}output\nold\n{F}\n\n"
                f"{F}vemo unformatted\nlet x =\n{F}\n\nEnd.\n")
BLESS_AFTER = (f"Intro.\n\n{F}vemo run\nfor x in [1, 2] {{\n    print(x)\n}}\n{F}\n\n{F}output\n1\n2\n{F}\n\n"
               f"{F}vemo unformatted\nlet x =\n{F}\n\nEnd.\n")


def run_page(page_text, env=None):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "page.md"), "w", encoding="utf-8") as f:
            f.write(page_text)
        r = subprocess.run([RUNNER, VEMO, "--markdown", "page.md"], cwd=d, capture_output=True, text=True,
                           env=env, timeout=120)
        with open(os.path.join(d, "page.md"), encoding="utf-8") as f:
            return r, f.read()


def main():
    failures = []
    for name, page, status, wanted in CASES:
        r, _ = run_page(page)
        lines = r.stdout.splitlines()
        if r.returncode != status:
            failures.append(f"{name}: status {r.returncode}, expected {status}")
        for w in wanted:
            if not any(line.startswith(w) for line in lines):
                failures.append(f"{name}: no line starting with {w!r}")
        if failures and failures[-1].startswith(name):
            failures.append(f"{name}: the runner said:\n{r.stdout}{r.stderr}")

    env = dict(os.environ, VEMO_BLESS="1")
    r, after = run_page(BLESS_BEFORE, env)
    if r.returncode != 0 or after != BLESS_AFTER:
        failures.append(f"blessing: status {r.returncode}, page left as:\n{after}\nthe runner said:\n{r.stdout}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
