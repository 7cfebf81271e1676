import os, sys, zipfile
sys.setrecursionlimit(10000)  # os.walk recurses once a level
top = sys.argv[1]
n = 0
with zipfile.ZipFile(os.path.join(top, "py_deep.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for root, dirs, files in os.walk(os.path.join(top, "deep")):
        for name in files:
            path = os.path.join(root, name)
            z.write(path, os.path.relpath(path, top))
            n += 1
print(n)
