def build(n):
    s = ""
    for i in range(n):
        s += "ab"
    return s


print(len(build(2000000)))
