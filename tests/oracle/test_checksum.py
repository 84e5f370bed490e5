#!/usr/bin/env python3
"""Compares Kiv's CRC-32, Adler-32, Internet checksum, digests and HMACs with Python's zlib,
hashlib and hmac on random data of assorted sizes, the empty input included; then the checksum native
on files that it reads in pieces, and its refusal of a named pipe (which must not wait for a writer).
Usage: test_checksum.py BUILD_DIR"""

import hashlib
import hmac
import os
import random
import subprocess
import sys
import tempfile
import zlib

DIGESTS = ["md5", "sha1", "sha256", "sha384", "sha512"]

# Around the unrolled 16-byte steps, the 3854-byte Adler-32 runs and zlib's 5552, digest and HMAC
# blocks (64, 128), and past 128 KiB where a 32-bit Internet checksum sum would overflow.
DATA_SIZES = [0, 1, 2, 3, 15, 16, 17, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000,
              3853, 3854, 3855, 5552, 7709, 65536, 131075, 262147, 1000003]
# Around both HMAC block sizes.
KEY_SIZES = [0, 1, 16, 20, 63, 64, 65, 100, 127, 128, 129, 300]


def internet_checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total >> 16) + (total & 0xFFFF)
    return ~total & 0xFFFF


def expected_all(data):
    lines = [f"crc32 {zlib.crc32(data)}", f"adler32 {zlib.adler32(data)}", f"tcp {internet_checksum(data)}"]
    lines += [f"{name} {hashlib.new(name, data).hexdigest()}" for name in DIGESTS]
    return lines


def expected_hmacs(data, key):
    return [f"{name} {hmac.new(key, data, name).hexdigest()}" for name in DIGESTS]


def compare(label, driver, args, want, errors):
    result = subprocess.run([driver] + args, capture_output=True, timeout=60)
    if result.returncode != 0:
        errors.append(f"{label}: driver failed: {result.stderr.decode(errors='replace').strip()}")
        return
    got = result.stdout.decode().splitlines()
    for g, w in zip(got, want):
        if g != w:
            errors.append(f"{label}: got '{g}', want '{w}'")
    if len(got) != len(want):
        errors.append(f"{label}: got {len(got)} lines, want {len(want)}")


# Around the native's 64 KiB read pieces; odd sizes leave an Internet-checksum word open at the end.
FILE_SIZES = [0, 1, 65535, 65536, 65537, 131072 + 3, 300001]


def kiv_lines(kiv, script_text, tmp):
    script = os.path.join(tmp, "script.kiv")
    with open(script, "w") as f:
        f.write("Kiv [] " + script_text)
    result = subprocess.run([kiv, "--cli", script], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    return result.stdout.decode(errors="replace").splitlines()


def check_native_on_files(build_dir, tmp, rng, errors):
    kiv = os.path.join(build_dir, "kiv")
    for size in FILE_SIZES:
        data = rng.randbytes(size)
        path = os.path.join(tmp, f"file-{size}")
        with open(path, "wb") as f:
            f.write(data)
        script = f"f: %{path}\n"
        script += "".join(f"print checksum f '{m}\n" for m in ["crc32", "adler32", "tcp"])
        script += "".join(f"print enbase/base checksum f '{m} 16\n" for m in DIGESTS)
        script += "".join(f'print enbase/base checksum/with f \'{m} "key" 16\n' for m in DIGESTS)
        want = [str(v) for v in (zlib.crc32(data), zlib.adler32(data), internet_checksum(data))]
        want += [hashlib.new(m, data).hexdigest().upper() for m in DIGESTS]
        want += [hmac.new(b"key", data, m).hexdigest().upper() for m in DIGESTS]
        got = kiv_lines(kiv, script, tmp)
        # Kiv's integers are signed 32-bit: the CRC and Adler sums print as such.
        got[:2] = [str(int(v) & 0xFFFFFFFF) if v.lstrip("-").isdigit() else v for v in got[:2]]
        if got != want:
            errors.append(f"checksum native, {size}-byte file: got {got}, want {want}")
    fifo = os.path.join(tmp, "pipe")
    os.mkfifo(fifo)
    try:
        got = kiv_lines(kiv, f"print try [checksum %{fifo} 'crc32]\n", tmp)
    except subprocess.TimeoutExpired:
        got = ["(waited on the pipe)"]
    if not got or not got[0].startswith("*** Access Error: cannot open:"):
        errors.append(f"checksum native on a named pipe: got {got}")


def main():
    driver = os.path.join(sys.argv[1], "tests", "kiv_checksum")
    rng = random.Random(20240611)
    errors = []
    with tempfile.TemporaryDirectory() as tmp:
        data_path = os.path.join(tmp, "data")
        key_path = os.path.join(tmp, "key")

        def put(path, content):
            with open(path, "wb") as f:
                f.write(content)

        samples = [rng.randbytes(n) for n in DATA_SIZES]
        samples += [b"\xff" * 262147, b"\x00" * 4096, b"123456789"]
        for data in samples:
            put(data_path, data)
            compare(f"all, {len(data)} bytes", driver, ["all", data_path], expected_all(data), errors)

        for data_size in [0, 1, 64, 128, 1000, 100000]:
            data = rng.randbytes(data_size)
            put(data_path, data)
            for key_size in KEY_SIZES:
                key = rng.randbytes(key_size)
                put(key_path, key)
                compare(f"hmac, data {data_size}, key {key_size} bytes", driver, ["hmac", data_path, key_path],
                        expected_hmacs(data, key), errors)

        check_native_on_files(sys.argv[1], tmp, rng, errors)

    for line in errors:
        print(line)
    if errors:
        print(f"FAILED: {len(errors)} mismatches")
        return 1
    print("checksums, digests and HMACs agree with zlib, hashlib and hmac")
    return 0


if __name__ == "__main__":
    sys.exit(main())
