# bench/kiv/parse_csv.kiv with Python's re: the same generated CSV, split into fields by one pattern that
# handles quotes (a quoted field holds commas and doubled quotes).
import re, sys, time

seed = 7
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

def word():
    w = []
    for _ in range(1 + rand(3)):
        w.append("bcdfghjklmnprstvwz"[rand(18)]); w.append("aeiou"[rand(5)])
    return "".join(w)

def main():
    parts, size = [], 0
    while size < 65536:
        line = []
        for i in range(1, 6):
            if i > 1:
                line.append(",")
            r = rand(4)
            if r == 0:
                line.append(word())
            elif r == 1:
                line.append(str(rand(1000)))
            elif r == 2:
                line.append('"' + word() + ", " + word() + '"')
            else:
                line.append('"' + word() + ' ""' + word() + '"""')
        line.append("\n")
        text = "".join(line)
        parts.append(text); size += len(text)
    text = "".join(parts) * 100
    t = time.perf_counter()
    field = re.compile(r'(?:"((?:[^"]|"")*)"|([^,"\n]*))([,\n])')
    lines = fields = size = 0
    for m in field.finditer(text):
        fields += 1
        q = m.group(1)
        size += len(q.replace('""', '"')) if q is not None else len(m.group(2))
        if m.group(3) == "\n":
            lines += 1
    print("T csv %.4f" % (time.perf_counter() - t), file=sys.stderr)
    print(lines, fields, size)
main()
