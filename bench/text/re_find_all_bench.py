import re, sys
with open(sys.argv[1] + "/text.txt", encoding="utf-8") as f:
    text = f.read()
words = re.findall(r"\w+", text)
numbers = re.findall(r"\d+", text)
mails = re.findall(r"\w+@\w+\.com", text)
print(f"[{len(words)}, {len(numbers)}, {len(mails)}]")
