#!/usr/bin/env python3
"""The trigonometric natives, the logarithms, exp and square-root on random arguments, bit for bit against a
model of their steps that calls the same C library (through ctypes, so no Python wrapper changes a result).

Angles in degrees cover multiples of 90, negatives and values beyond one million; radians and the arc
functions take small and large values, integers and floats. Kiv prints each result's eight bytes.

Run as: test_math_natives.py BUILD_DIR
"""
import ctypes
import ctypes.util
import math
import random
import struct
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
CASES = 4000
PI = 3.141592653589793
EPSILON = 2.220446049250313e-16

libm = ctypes.CDLL(ctypes.util.find_library("m"))
for name in ("sin", "cos", "tan", "asin", "acos", "atan", "log", "log10", "sqrt"):
    getattr(libm, name).restype = ctypes.c_double
    getattr(libm, name).argtypes = [ctypes.c_double]
for name in ("fmod", "pow", "atan2"):
    getattr(libm, name).restype = ctypes.c_double
    getattr(libm, name).argtypes = [ctypes.c_double, ctypes.c_double]

TANGENT, COSINE, SINE = 0, 1, 2


def radians(x, mode):
    x = libm.fmod(x, 360.0)
    if x > 180.0 or x < -180.0:
        x += 360.0 if x < 0.0 else -360.0
    if x > 90.0 or x < -90.0:
        if mode == TANGENT:
            x += 180.0 if x < 0.0 else -180.0
        elif mode == SINE:
            x = -180.0 - x if x < 0.0 else 180.0 - x
    return x * PI / 180.0


def snap(v):
    return 0.0 if abs(v) < EPSILON else v


def tangent(x):
    if x == PI / 2.0:
        return math.inf
    if x == -PI / 2.0:
        return -math.inf
    return libm.tan(x)


def arc(v, rad):
    return v if rad else v * 180.0 / PI


def model(name, args, rad):
    x = float(args[0])
    if name == "sine":
        return snap(libm.sin(x if rad else radians(x, SINE)))
    if name == "cosine":
        return snap(libm.cos(x if rad else radians(x, COSINE)))
    if name == "tangent":
        return tangent(x if rad else radians(x, TANGENT))
    if name == "arcsine":
        return arc(libm.asin(x), rad)
    if name == "arccosine":
        return arc(libm.acos(x), rad)
    if name == "arctangent":
        return arc(libm.atan(x), rad)
    if name == "arctangent2":
        return arc(libm.atan2(x, float(args[1])), rad)
    if name == "log-2":
        return libm.log(x) / 0.6931471805599453
    if name == "log-10":
        return libm.log10(x)
    if name == "log-e":
        return libm.log(x)
    if name == "exp":
        return libm.pow(2.718281828459045, x)
    return libm.sqrt(x)


def random_angle(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return 90 * rng.randint(-40, 40) * (1.0 if rng.random() < 0.5 else 1)
    if kind == 1:
        return rng.uniform(-1e7, 1e7)
    if kind == 2:
        return rng.choice([-1, 1]) * rng.uniform(1e6, 1e12)
    if kind == 3:
        return rng.randint(-100000, 100000)
    if kind == 4:
        return rng.uniform(-720, 720)
    return float(90 * rng.randint(-8, 8)) + rng.choice([0.0, 1e-9, -1e-9, 1e-13])


def random_value(rng, name):
    kind = rng.randrange(5)
    if name in ("arcsine", "arccosine"):
        return rng.choice([rng.uniform(-1, 1), rng.uniform(-2, 2), rng.randint(-2, 2)])
    if kind == 0:
        return rng.randint(-1000, 1000000)
    if kind == 1:
        return rng.uniform(0, 10)
    if kind == 2:
        return math.ldexp(rng.random(), rng.randint(-1070, 1020))
    if kind == 3:
        return -rng.uniform(0, 1e3)
    return rng.uniform(-700, 700)


def kiv_number(v):
    if isinstance(v, int):
        return str(v)
    return repr(v)


def cases(rng):
    out = []
    trig = ["sine", "cosine", "tangent"]
    others = ["arcsine", "arccosine", "arctangent", "arctangent2", "log-2", "log-10", "log-e", "exp", "square-root"]
    for _ in range(CASES):
        name = rng.choice(trig + others)
        rad = name not in ("log-2", "log-10", "log-e", "exp", "square-root") and rng.random() < 0.4
        if name in trig:
            args = [rng.uniform(-7, 7) if rad and rng.random() < 0.5 else random_angle(rng)]
            if rad and rng.random() < 0.1:
                args = [rng.choice([PI / 2, -PI / 2, PI, 0.0])]
        elif name == "arctangent2":
            args = [random_value(rng, name), random_value(rng, name)]
        else:
            args = [random_value(rng, name)]
        out.append((name, args, rad))
    return out


def main():
    rng = random.Random(24118)
    table = cases(rng)
    lines = []
    for name, args, rad in table:
        call = name + ("/radians" if rad else "")
        lines.append(f"print to binary! {call} {' '.join(kiv_number(a) for a in args)}")
    with tempfile.NamedTemporaryFile("w", suffix=".kiv", delete=False) as f:
        f.write("Kiv [] " + "\n".join(lines) + "\n")
        script = f.name
    proc = subprocess.run([f"{BUILD}/kiv", "--cli", script], capture_output=True, text=True, timeout=300)
    got = proc.stdout.splitlines()
    failures = 0
    if proc.returncode != 0 or proc.stderr:
        print(proc.stderr[:2000])
        failures += 1
    for i, (name, args, rad) in enumerate(table):
        want = "#{" + struct.pack(">d", model(name, args, rad)).hex().upper() + "}"
        have = got[i] if i < len(got) else "<missing>"
        if have != want:
            failures += 1
            if failures <= 20:
                print(f"{lines[i]}: kiv {have}, model {want}")
    print(f"{len(table)} cases, {failures} failures")
    sys.exit(1 if failures else 0)


main()
