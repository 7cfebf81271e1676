import hashlib, sys
with open(sys.argv[1] + "/random_1gb.bin", "rb") as f:
    print(hashlib.sha256(f.read()).hexdigest())
