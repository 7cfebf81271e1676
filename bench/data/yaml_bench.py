import sys, yaml
with open(sys.argv[1] + "/big.yaml", encoding="utf-8") as f:
    print(len(yaml.load(f, Loader=yaml.CSafeLoader)))
