# The while loop of bench/kiv/while.kiv: explicit counters, as the loop is written without range().
import sys, time
def main():
    t = time.perf_counter()
    i = 0
    s = 0
    n = 10000000
    while i < n:
        i = i + 1
        s = s + i
    print("T while %.4f" % (time.perf_counter() - t), file=sys.stderr)
    print(s)
main()
