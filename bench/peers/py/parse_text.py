# The text bench/kiv/parse_thru.kiv and parse_words.kiv generate: the same small generator, 64 KB repeated 100 times.
seed = 7


def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


def generated_text():
    cons, vow = "bcdfghjklmnprstvwz", "aeiou"
    parts, size = [], 0
    while size < 65536:
        for _ in range(6 + rand(10)):
            for _ in range(1 + rand(3)):
                parts.append(cons[rand(18)]); parts.append(vow[rand(5)]); size += 2
            parts.append(" "); size += 1
        parts.append(".\n"); size += 2
    return "".join(parts) * 100
