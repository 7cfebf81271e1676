# Inside a function, so CPython uses fast locals as Vemo and Lua do.
def main():
    i = 0
    while i < 10000000:
        i = i + 1
    print(i)


main()
