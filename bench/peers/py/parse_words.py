# bench/kiv/parse_words.kiv with Python's re: the same generated text, and its words as runs of letters.
import re, sys, time

from parse_text import generated_text


def main():
    text = generated_text()
    t = time.perf_counter()
    words = len(re.findall("[a-z]+", text))
    print("T words %.4f" % (time.perf_counter() - t), file=sys.stderr)
    print(words)
main()
