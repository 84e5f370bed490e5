# The object workload of bench/kiv/objects.kiv: a field read and written through the object, and a method call,
# per round of an explicit-counter loop.
import sys, time


class Counter:
    def __init__(self):
        self.count = 0
        self.total = 0

    def step(self, k):
        self.total = self.total + k


def main():
    t = time.perf_counter()
    counter = Counter()
    i = 0
    n = 1000000
    while i < n:
        i = i + 1
        counter.count = counter.count + 1
        counter.step(3)
    print("T objects %.4f" % (time.perf_counter() - t), file=sys.stderr)
    print(counter.count, counter.total)


main()
