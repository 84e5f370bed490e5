# bench/kiv/parse_thru.kiv with Python's re: the same generated text, and the occurrences of a word.
import re, sys, time

from parse_text import generated_text


def main():
    text = generated_text()
    t = time.perf_counter()
    found = len(re.findall("za", text))
    print("T thru %.4f" % (time.perf_counter() - t), file=sys.stderr)
    print(found)
main()
