import sys, tomllib
with open(sys.argv[1] + "/big.toml", "rb") as f:
    print(len(tomllib.load(f)))
