#!/usr/bin/env python3
"""time! text and fields for random second counts against a Python formatter written from the rules.

The text is [-]h:mm:ss[.fraction]: the whole hours of |seconds| exactly (Python's integers and fractions
serve as the big-number oracle), minutes floor((|s| mod 3600) / 60) with two digits, seconds fmod(|s|, 60)
as "00" below a millionth or else with six significant digits correctly rounded (Python's formatting) and
a leading zero before a lone digit; NaN and infinities as float! writes them. The fields: hour the whole
hours truncated toward zero (script type-limit outside 32 bits), minute 0-59, second fmod(s, 60) with its
sign, compared bit for bit.

Run as: test_time_text.py BUILD_DIR
"""
import math
import random
import struct
import subprocess
import sys
import tempfile
from fractions import Fraction

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = f"{BUILD}/kiv"
CASES = 100_000
SEED = 43


def six_digits(s):
    mantissa, exponent = f"{s:.5e}".split("e")
    digits = mantissa.replace(".", "")
    point = int(exponent) + 1
    if point <= 0:
        text = "0." + "0" * -point + digits
    elif point >= 6:
        text = digits + "0" * (point - 6)
    else:
        text = digits[:point] + "." + digits[point:]
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def special(x):
    return "1.#NaN" if math.isnan(x) else ("1.#INF" if x > 0 else "-1.#INF")


def time_text(x):
    if not math.isfinite(x):
        return special(x)
    magnitude = abs(x)
    hours = int(Fraction(magnitude) // 3600)
    minutes = math.floor(math.fmod(magnitude, 3600.0) / 60.0)
    s = math.fmod(magnitude, 60.0)
    if s < 0.000001:
        seconds = "00"
    else:
        seconds = six_digits(s)
        if len(seconds) == 1 or seconds[1] == ".":
            seconds = "0" + seconds
    return f"{'-' if x < 0 else ''}{hours}:{minutes:02d}:{seconds}"


def hour_field(x):
    if not math.isfinite(x):
        return "script type-limit"
    h = math.trunc(x / 3600.0)
    return str(h) if -(2 ** 31) <= h < 2 ** 31 else "script type-limit"


def minute_field(x):
    if not math.isfinite(x):
        return "0"
    return str(math.floor(math.fmod(abs(x), 3600.0) / 60.0))


def kiv_float(x):
    return repr(x) if math.isfinite(x) else special(x)


def bits(x):
    return struct.pack(">d", x)


def read_kiv_float(text):
    if text == "1.#NaN":
        return math.nan
    if text.endswith("#INF"):
        return -math.inf if text.startswith("-") else math.inf
    return float(text)


def random_seconds(rng, n):
    values = [0.0, -0.0, 5e-324, -5e-324, 1e-6, 0.999999, 59.9999995, 59.9999994, 3599.9999995, math.nan,
              math.inf, -math.inf, 1.7976931348623157e308, -1.7976931348623157e308, 2 ** 63, 2 ** 64 - 2048,
              2 ** 31 * 3600.0, -(2 ** 31) * 3600.0, 2 ** 31 * 3600.0 - 1, 1e15]
    while len(values) < n:
        kind = rng.randrange(8)
        if kind == 0:  # any double at all
            values.append(struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0])
        elif kind == 1:  # whole and fractional seconds of ordinary durations
            values.append(rng.uniform(-1e6, 1e6))
        elif kind == 2:
            values.append(float(rng.randrange(-10 ** 7, 10 ** 7)))
        elif kind == 3:  # near whole seconds, minutes and hours
            unit = rng.choice([1.0, 60.0, 3600.0])
            delta = rng.choice([1e-9, 1e-7, 4.9e-7, 5e-7, 5.1e-7, 1e-6, 1.5e-6, 1e-5, 1e-3])
            values.append(rng.randrange(-10 ** 5, 10 ** 5) * unit + rng.choice([-1, 1]) * delta)
        elif kind == 4:  # next to a whole minute, one ulp away
            base = rng.randrange(1, 10 ** 6) * 60.0
            values.append(math.nextafter(base, rng.choice([0.0, math.inf])) * rng.choice([-1, 1]))
        elif kind == 5:  # hours past 32 bits
            values.append(rng.choice([-1, 1]) * 10 ** rng.uniform(12.9, 308.2))
        elif kind == 6:  # small fractions
            values.append(rng.choice([-1, 1]) * 10 ** rng.uniform(-9, 2))
        else:
            values.append(rng.randrange(-(2 ** 40), 2 ** 40) / rng.choice([1, 2, 4, 10, 100, 1000, 3]))
    return values


def main():
    rng = random.Random(SEED)
    values = random_seconds(rng, CASES)
    items = " ".join(kiv_float(v) for v in values)
    script = f"""Kiv []
foreach s [{items}] [
\tt: to time! s
\th: try [t/hour]
\tprint [mold t "|" either error! = type? :h [form reduce [h/type h/id]] [h] "|" t/minute "|" mold t/second]
]
"""
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", encoding="utf-8") as f:
        f.write(script)
        f.flush()
        out = subprocess.run([KIV, "--cli", f.name], capture_output=True, check=False, timeout=500)
    lines = out.stdout.decode("utf-8").split("\n")
    failures = []
    if out.returncode != 0 or len(lines) != len(values) + 1:
        failures.append(f"status {out.returncode}, {len(lines) - 1} lines for {len(values)} values: "
                        f"{out.stderr.decode()[-500:]}")
    for x, line in zip(values, lines):
        parts = line.split(" | ")
        want = [time_text(x), hour_field(x), minute_field(x)]
        second = math.fmod(x, 60.0) if math.isfinite(x) else math.nan
        got_second = read_kiv_float(parts[3]) if len(parts) == 4 else None
        same_second = got_second is not None and (bits(got_second) == bits(second) or
                                                  (math.isnan(second) and math.isnan(got_second)))
        if parts[:3] != want or not same_second:
            failures.append(f"{x!r}: got {line!r}, expected {' | '.join(want)} | {second!r}")
    for failure in failures[:20]:
        print(failure)
    print(f"{len(values) - len(failures)} of {len(values)} times agree")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
