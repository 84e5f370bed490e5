# The calls of bench/kiv/calls.kiv: an optional argument and locals, half of the calls with it.
def f(a, k=None):
    t = a + 1
    u = t * k if k is not None else t
    return u
def main():
    s = 0
    for i in range(1, 500001):
        s = s + f(i) + f(i, 2)
    print(s)
main()
