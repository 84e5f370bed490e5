# bench/kiv/selfmod.kiv writes each round's count into its own loop body for the next round to add;
# python keeps that number in a variable.
def main():
    s = 0
    written = 0
    for i in range(1, 1000001):
        s = s + written
        written = i
    print(s)
main()
