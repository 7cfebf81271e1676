#!/usr/bin/env python3
"""doc_paths.py ROOT PAGE...: every repository path a page names in a code span exists.

A span names a path when it has a slash, or is a file name with a source file's
extension. A path is read from the repository's root, or from `core/src/` or
`stdlib/src/`, where the page names the core's and the library's files; one without an
extension may name a folder, or a file by its stem (`driver/runner` for runner.h and
runner.cpp). A bare file name must name a file somewhere in the repository. Spans with a
placeholder (`<name>`, `*`, `...`) or a space are not paths, nor is the span right after
the word "test", which names a CTest test (`layers/core`). Prints each path that is
missing, with its line, and exits 1 if there is one.
"""
import os
import re
import sys

EXTENSIONS = (".h", ".cpp", ".def", ".cmake", ".txt", ".md", ".py", ".sh")
ROOTS = ("", "core/src", "stdlib/src")
SEARCHED = ("core", "stdlib", "src", "tests", "docs", "scripts", "bench", "examples")


def code_spans(text):
    """(line, text before it, span) for each inline code span outside fenced blocks."""
    spans = []
    fenced = False
    previous = ""
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        i = 0
        while i < len(line):
            if line[i] != "`":
                i += 1
                continue
            ticks = len(line[i:]) - len(line[i:].lstrip("`"))
            close = line.find("`" * ticks, i + ticks)
            while close != -1 and line[close + ticks:close + ticks + 1] == "`":
                close = line.find("`" * ticks, close + ticks + 1)
            if close == -1:
                i += ticks
                continue
            spans.append((number, previous + " " + line[:i], line[i + ticks:close].strip()))
            i = close + ticks
        previous = line
    return spans


def names_a_path(before, span):
    if not span or re.search(r"[\s<>*{}()]|\.\.\.", span):
        return False
    if re.search(r"\btest\s*$", before, re.IGNORECASE):
        return False
    return "/" in span or span.endswith(EXTENSIONS)


def file_names(root):
    names = set()
    for top in SEARCHED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if not d.startswith(".")]
            names.update(files)
    return names


def exists(root, span, all_names):
    if "/" not in span:
        return span in all_names
    for base in ROOTS:
        path = os.path.join(root, base, span)
        if os.path.exists(path):
            return True
        if not span.endswith("/") and not os.path.splitext(span)[1]:
            if os.path.exists(path + ".h") or os.path.exists(path + ".cpp"):
                return True
    return False


def main():
    root = sys.argv[1]
    all_names = file_names(root)
    missing = 0
    for page in sys.argv[2:]:
        with open(os.path.join(root, page), encoding="utf-8") as f:
            text = f.read()
        for number, before, span in code_spans(text):
            if names_a_path(before, span) and not exists(root, span, all_names):
                print(f"{page}:{number}: `{span}` names no file or folder of the repository")
                missing += 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
