# The exits of bench/kiv/exits.kiv: returns from conditionals, returns from inside a loop, breaks.
def sign(n):
    if n < 0:
        return -1
    if n == 0:
        return 0
    return 1
def first_over(b, limit):
    for v in b:
        if v > limit:
            return v
    return None
def main():
    s = 0
    for i in range(1, 1000001):
        s = s + sign(i - 500000)
    b = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
    for i in range(100000):
        s = s + first_over(b, 5)
    for _ in range(100000):
        for j in range(1, 11):
            if j > 3:
                break
            s = s + j
    print(s)
main()
