import gzip, sys
with open(sys.argv[1] + "/text_100mb.bin", "rb") as f:
    data = f.read()
print(len(gzip.compress(data, 6, mtime=0)))
