# The generated code of bench/kiv/gendo.kiv: 100k expressions built as text, each evaluated once.
def main():
    s = 0
    for i in range(1, 100001):
        s = s + eval(f"{i} * 2 + 1")
    print(s)
main()
