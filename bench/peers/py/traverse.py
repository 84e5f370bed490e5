# The block-traversal workload of bench/kiv/traverse.kiv: a list of 1 million integers built, summed with a for
# loop and by index in a while loop, searched with index (Kiv's find gives a 1-based position) and for the value
# after a value (Kiv's select).
import sys, time


def main():
    t = time.perf_counter()
    n = 1000000
    b = []
    i = 1
    while i <= n:
        b.append(i)
        i = i + 1
    s = 0
    for v in b:
        s = s + v
    i = 1
    while i <= n:
        s = s + b[i - 1]
        i = i + 1
    k = 1
    while k <= 20:
        s = s + b.index(k * 50000) + 1
        s = s + b[b.index(k * 50000 - 1) + 1]
        k = k + 1
    print("T traverse %.4f" % (time.perf_counter() - t), file=sys.stderr)
    print(s)


main()
