# Inside a function, so CPython uses fast locals as Vemo and Lua do.
def main():
    total = 0
    i = 0
    while i < 3000:
        j = 0
        while j < 3000:
            total = total + i * j % 7
            j = j + 1
        i = i + 1
    print(total)


main()
