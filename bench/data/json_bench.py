import json, sys
with open(sys.argv[1] + "/big.json", encoding="utf-8") as f:
    records = json.loads(f.read())
text = json.dumps(records, ensure_ascii=False, separators=(",", ":"))
print(len(records))
