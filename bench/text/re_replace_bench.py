import re, sys
with open(sys.argv[1] + "/text.txt", encoding="utf-8") as f:
    text = f.read()
swapped = re.sub(r"(\w+)@(\w+)\.com", r"\2 at \1", text)
masked = re.sub(r"\d+", "#", swapped)
print(f"[{len(swapped)}, {len(masked)}]")
