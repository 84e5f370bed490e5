# bench/kiv/parse_words.kiv with Python's re: the same generated text, and its words as runs of letters.
import re, sys, time

seed = 7
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

def main():
    cons, vow = "bcdfghjklmnprstvwz", "aeiou"
    parts, size = [], 0
    while size < 65536:
        for _ in range(6 + rand(10)):
            for _ in range(1 + rand(3)):
                parts.append(cons[rand(18)]); parts.append(vow[rand(5)]); size += 2
            parts.append(" "); size += 1
        parts.append(".\n"); size += 2
    text = "".join(parts) * 100
    t = time.perf_counter()
    words = len(re.findall("[a-z]+", text))
    print("T words %.4f" % (time.perf_counter() - t), file=sys.stderr)
    print(words)
main()
