import gzip, sys
with open(sys.argv[1] + "/text_100mb.gz", "rb") as f:
    member = f.read()
print(len(gzip.decompress(member)))
