# 10,000 small files of text in 100 directories, the input of the zip benchmark.
import os, sys
top = os.path.join(sys.argv[1], "files")
for d in range(100):
    os.makedirs(os.path.join(top, "d%02d" % d), exist_ok=True)
    for f in range(100):
        with open(os.path.join(top, "d%02d" % d, "f%03d.txt" % f), "w") as out:
            out.write(("line %d of file %d/%d\n" % (f, d, f)) * (5 + (d * 100 + f) % 40))
