# The string-building workload of bench/kiv/strbuild.kiv: each round adds a line of formed numbers and a
# bracketed list of three numbers (what Kiv's mold of a block of integers gives); the parts are joined once at
# the end, as Python code builds a long string (adding to a string may copy it whole each time).
import sys, time


def main():
    t = time.perf_counter()
    parts = []
    i = 0
    while i < 30000:
        parts.append("item " + str(i) + ": " + str(i * 2) + "\n")
        parts.append("[%d %d %d]" % (i, i * 2, i * 3))
        i = i + 1
    s = "".join(parts)
    print("T strbuild %.4f" % (time.perf_counter() - t), file=sys.stderr)
    print(len(s))


main()
