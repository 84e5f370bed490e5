#!/usr/bin/env python3
"""Kiv's image codecs against Pillow (python3-pil): every corpus file decodes to Pillow's RGBA pixels, our five
encodings decode in Pillow to our pixels, and nearest-neighbour scaling matches Pillow's NEAREST. Hostile files
(prefixes, byte flips, huge headers) end in a status, never a crash, a hang or a large allocation. A loop that
makes 4 MB images stays in bounded memory.
Usage: test_image_codecs.py BUILD_DIR
       test_image_codecs.py --write-corpus FOLDER   (writes the decoding corpus, the fuzzer's seeds)"""
import io
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    from PIL import Image, JpegImagePlugin
except ImportError:
    # A Python of its own (pyenv, venv) may lack the distribution's Pillow, which the test command installs.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

BUILD = sys.argv[1]
TOOL = os.path.join(BUILD, "tests", "kiv_image")
KIV = os.path.join(BUILD, "kiv")
BMP, PNG, GIF, JPEG, TIFF = range(5)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args, data, timeout=20):
    """The tool's exit status, its output and its peak memory in KB."""
    p = subprocess.Popen([TOOL] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = p.communicate(data, timeout=timeout)
    return p.returncode, out, err


def kiv_decode(data):
    code, out, _ = run(["d"], data)
    if code != 0:
        return code, None
    w, h = struct.unpack("<II", out[:8])
    return 0, (w, h, bgra_to_rgba(out[8:]))


def bgra_to_rgba(b):
    out = bytearray(len(b))
    out[0::4], out[1::4], out[2::4], out[3::4] = b[2::4], b[1::4], b[0::4], b[3::4]
    return bytes(out)


def rgba_to_bgra(b):
    return bgra_to_rgba(b)  # the same swap


def kiv_encode(fmt, w, h, rgba):
    code, out, _ = run(["e", str(fmt)], struct.pack("<II", w, h) + rgba_to_bgra(rgba))
    return code, out


def pil_rgba(data):
    im = Image.open(io.BytesIO(data))
    if im.mode in ("I", "I;16", "I;16B"):  # 16-bit grey: the high byte of each sample
        grey = bytes(min(v, 65535) >> 8 for v in im.getdata())
        im = Image.frombytes("L", im.size, grey)
    return im.size, im.convert("RGBA").tobytes()


def psnr(a, b, opaque_only=False):
    total, n = 0, 0
    for i in range(0, len(a), 4):
        if opaque_only and a[i + 3] == 0:
            continue
        for c in range(3):
            d = a[i + c] - b[i + c]
            total += d * d
            n += 1
    return 99.0 if total == 0 else 10 * math.log10(255 * 255 * n / total)


# ---- corpus -------------------------------------------------------------------------------------------


def pattern(w, h, alpha=True):
    """RGBA bytes with gradients, a few exact colours and varied alpha."""
    px = bytearray()
    for y in range(h):
        for x in range(w):
            a = 255 if not alpha else (0 if (x + y) % 7 == 0 else (x * 37 + y * 11) % 256)
            px += bytes(((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), (x * y) % 256, a))
    return bytes(px)


def pil_file(im, fmt, **options):
    f = io.BytesIO()
    im.save(f, fmt, **options)
    return f.getvalue()


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png_file(w, h, colour_type, depth, rows, palette=None, trns=None, interlaced=False):
    """A PNG written here: `rows(x0, dx, y0, dy)` answers the raw scanlines of a pass (no filter byte)."""
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 1 if interlaced else 0)
    passes = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, dx, y0, dy in passes if interlaced else [(0, 1, 0, 1)]:
        if x0 >= w or y0 >= h:
            continue
        for line in rows(x0, dx, y0, dy):
            raw += b"\0" + line
    body = png_chunk(b"IHDR", ihdr)
    if palette:
        body += png_chunk(b"PLTE", palette)
    if trns is not None:
        body += png_chunk(b"tRNS", trns)
    return b"\x89PNG\r\n\x1a\n" + body + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


def sample_rows(w, h, channels, depth, value):
    """Scanlines of `value(x, y, channel)` packed at `depth` bits."""
    def rows(x0, dx, y0, dy):
        for y in range(y0, h, dy):
            bits, nbits, line = 0, 0, bytearray()
            for x in range(x0, w, dx):
                for c in range(channels):
                    v = value(x, y, c)
                    if depth == 16:
                        line += struct.pack(">H", v)
                        continue
                    bits = (bits << depth) | v
                    nbits += depth
                    if nbits == 8:
                        line.append(bits)
                        bits, nbits = 0, 0
            if nbits:
                line.append(bits << (8 - nbits))
            yield bytes(line)
    return rows


ALPHA_FROM = {}
EXPECTED = {}


def png_corpus():
    files = {}
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        files[f"grey{depth}.png"] = png_file(13, 7, 0, depth, sample_rows(13, 7, 1, depth, lambda x, y, c: (x * 5 + y * 3) % (top + 1)))
        files[f"grey{depth}-trns.png"] = png_file(13, 7, 0, depth, sample_rows(13, 7, 1, depth, lambda x, y, c: (x + y) % (top + 1)),
                                                  trns=struct.pack(">H", 1))
        # Pillow compares the tRNS grey with 8-bit samples, so it misses below 8 bits and at 16: the alpha
        # comes from the samples written here instead.
        ALPHA_FROM[f"grey{depth}-trns.png"] = bytes(0 if (x + y) % (top + 1) == 1 else 255 for y in range(7) for x in range(13))
    for depth in (8, 16):
        top = (1 << depth) - 1
        v = lambda x, y, c: (x * 4099 + y * 257 + c * 9001) % (top + 1)
        files[f"rgb{depth}.png"] = png_file(11, 9, 2, depth, sample_rows(11, 9, 3, depth, v))
        files[f"rgba{depth}.png"] = png_file(11, 9, 6, depth, sample_rows(11, 9, 4, depth, v))
        files[f"greyalpha{depth}.png"] = png_file(11, 9, 4, depth, sample_rows(11, 9, 2, depth, v))
        files[f"rgba{depth}-interlaced.png"] = png_file(19, 17, 6, depth, sample_rows(19, 17, 4, depth, v), interlaced=True)
    files["rgb8-trns.png"] = png_file(9, 9, 2, 8, sample_rows(9, 9, 3, 8, lambda x, y, c: 50 if (x + y) % 3 == 0 else x * 20 + c),
                                      trns=struct.pack(">HHH", 50, 50, 50))
    for depth in (1, 2, 4, 8):
        count = 1 << depth
        palette = bytes((i * 37) % 256 for i in range(count * 3))
        files[f"palette{depth}.png"] = png_file(15, 6, 3, depth, sample_rows(15, 6, 1, depth, lambda x, y, c: (x + 2 * y) % count),
                                                palette=palette, trns=bytes((i * 91) % 256 for i in range(count // 2)),
                                                interlaced=depth == 4)
    files["pil-rgba.png"] = pil_file(Image.frombytes("RGBA", (17, 5), pattern(17, 5)), "PNG")
    return files


def jpeg_corpus():
    rgb = Image.frombytes("RGBA", (40, 24), pattern(40, 24, alpha=False)).convert("RGB")
    return {
        "rgb.jpg": pil_file(rgb, "JPEG", quality=85),
        "grey.jpg": pil_file(rgb.convert("L"), "JPEG"),
        "progressive.jpg": pil_file(rgb, "JPEG", progressive=True),
        "444.jpg": pil_file(rgb, "JPEG", subsampling=0),
        "cmyk.jpg": pil_file(rgb.convert("CMYK"), "JPEG"),
    }


def gif_corpus():
    p = Image.frombytes("RGBA", (23, 11), pattern(23, 11, alpha=False)).convert("RGB").quantize(60)
    transparent = p.copy()
    frames = [p, p.transpose(Image.FLIP_LEFT_RIGHT)]
    return {
        "plain.gif": pil_file(p, "GIF", interlace=False),
        "interlaced.gif": pil_file(p, "GIF", interlace=True),
        "transparent.gif": pil_file(transparent, "GIF", transparency=3),
        "animated.gif": pil_file(frames[0], "GIF", save_all=True, append_images=frames[1:]),
    }


def tiff_corpus():
    rgba = Image.frombytes("RGBA", (21, 13), pattern(21, 13))
    grey16 = Image.frombytes("I;16", (9, 5), b"".join(struct.pack("<H", (i * 3001) % 65536) for i in range(45)))
    return {
        "rgba-lzw.tif": pil_file(rgba, "TIFF", compression="tiff_lzw"),
        "rgb.tif": pil_file(rgba.convert("RGB"), "TIFF"),
        "grey.tif": pil_file(rgba.convert("L"), "TIFF", compression="tiff_deflate"),
        "palette.tif": pil_file(rgba.convert("RGB").quantize(30), "TIFF"),
        "bilevel.tif": pil_file(rgba.convert("1"), "TIFF"),
        "grey16.tif": pil_file(grey16, "TIFF"),
    }


def bmp_file(w, h, bits, pixels, palette=b"", header=40, compression=0, masks=(), top_down=False):
    """A BMP written here: `pixels` is the pixel array as stored (rows padded, bottom-up unless top_down)."""
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, -h if top_down else h, 1, bits, compression, len(pixels), 2835, 2835,
                           len(palette) // 4, 0)
        extra = b"".join(struct.pack("<I", m) for m in masks)
        if header == 40:
            info += extra
        else:
            info += (extra + bytes(16))[:16] + bytes(header - 56)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def packed_rows(w, h, bits, value):
    stride = (w * bits + 31) // 32 * 4
    out = bytearray()
    for y in range(h):
        row = bytearray()
        if bits >= 8:
            for x in range(w):
                row += value(x, y).to_bytes(bits // 8, "little")
        else:
            acc, n = 0, 0
            for x in range(w):
                acc, n = (acc << bits) | value(x, y), n + bits
                if n == 8:
                    row.append(acc)
                    acc, n = 0, 0
            if n:
                row.append(acc << (8 - n))
        out += row + bytes(stride - len(row))
    return bytes(out)


def bmp_corpus():
    rgba = Image.frombytes("RGBA", (13, 7), pattern(13, 7))
    files = {
        "pil-rgb.bmp": pil_file(rgba.convert("RGB"), "BMP"),
        "pil-1.bmp": pil_file(rgba.convert("1"), "BMP"),
        "pil-l.bmp": pil_file(rgba.convert("L"), "BMP"),
        "pil-p.bmp": pil_file(rgba.convert("RGB").quantize(40), "BMP"),
    }
    pal16 = b"".join(bytes(((i * 16) % 256, (i * 50) % 256, (255 - i * 16) % 256, 0)) for i in range(16))
    files["four.bmp"] = bmp_file(11, 5, 4, packed_rows(11, 5, 4, lambda x, y: (x + y) % 16), pal16)
    files["four-core.bmp"] = bmp_file(11, 5, 4, packed_rows(11, 5, 4, lambda x, y: (x * y) % 16),
                                      b"".join(pal16[i * 4:i * 4 + 3] for i in range(16)), header=12)
    files["rgb555.bmp"] = bmp_file(9, 4, 16, packed_rows(9, 4, 16, lambda x, y: (x * 3 << 10) | (y * 7 << 5) | (x + y)))
    files["rgb565.bmp"] = bmp_file(9, 4, 16, packed_rows(9, 4, 16, lambda x, y: (x * 3 << 11) | (y * 13 << 5) | (x + y)),
                                   compression=3, masks=(0xF800, 0x07E0, 0x001F))
    files["rgb32.bmp"] = bmp_file(7, 3, 32, packed_rows(7, 3, 32, lambda x, y: 0x5A000000 | (x * 30 << 16) | (y * 60 << 8) | 7))
    files["bgra-v4.bmp"] = bmp_file(7, 3, 32, packed_rows(7, 3, 32, lambda x, y: (x * 36 << 24) | (x * 30 << 16) | (y * 60 << 8) | 7),
                                    header=108, compression=3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    files["bgra-v5.bmp"] = bmp_file(7, 3, 32, packed_rows(7, 3, 32, lambda x, y: (y * 90 << 24) | (x * 30 << 16) | (y * 60 << 8) | 9),
                                    header=124, compression=3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    files["top-down.bmp"] = bmp_file(6, 4, 24, packed_rows(6, 4, 24, lambda x, y: (x * 40 << 16) | (y * 60 << 8) | 200), top_down=True)
    pal256 = b"".join(bytes((i, 255 - i, (i * 7) % 256, 0)) for i in range(256))
    rle8 = bytes([3, 10, 0, 3, 1, 2, 3, 0, 0, 0]) + bytes([6, 99, 0, 0]) + bytes([2, 5, 0, 1])
    files["rle8.bmp"] = bmp_file(6, 2, 8, rle8, pal256, compression=1)
    # Pillow 9 misreads the delta escape, so the indexes of this one are written out here (top row first).
    delta = bytes([2, 5, 0, 2, 1, 1, 2, 7, 0, 0, 1, 9, 0, 1])
    files["rle8-delta.bmp"] = bmp_file(6, 3, 8, delta, pal256, compression=1)
    EXPECTED["rle8-delta.bmp"] = b"".join(bytes(((i * 7) % 256, 255 - i, i, 255)) for i in
                                          [9, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 5, 5, 0, 0, 0, 0])
    rle4 = bytes([5, 0x12, 0, 0]) + bytes([0, 4, 0x34, 0x56, 0, 0]) + bytes([6, 0x7F, 0, 1])
    files["rle4.bmp"] = bmp_file(6, 3, 4, rle4, pal16, compression=2)
    return files


# ---- checks -------------------------------------------------------------------------------------------


def check_decoding():
    corpora = [png_corpus(), jpeg_corpus(), gif_corpus(), tiff_corpus(), bmp_corpus()]
    for files in corpora:
        for name, data in files.items():
            code, ours = kiv_decode(data)
            if code != 0:
                check(False, f"{name}: decode status {code}")
                continue
            size, theirs = pil_rgba(data) if name not in EXPECTED else (ours[:2], EXPECTED[name])
            if name in ALPHA_FROM:
                theirs = bytearray(theirs)
                theirs[3::4] = ALPHA_FROM[name]
                theirs = bytes(theirs)
            check((ours[0], ours[1]) == size, f"{name}: size {ours[:2]} against {size}")
            if "cmyk" in name:
                check(psnr(ours[2], theirs) > 30, f"{name}: {psnr(ours[2], theirs):.1f} dB from Pillow")
            elif ours[2] != theirs:
                diff = next(i for i in range(len(theirs)) if ours[2][i] != theirs[i])
                check(False, f"{name}: pixel {diff // 4} is {tuple(ours[2][diff - diff % 4:][:4])}, "
                             f"Pillow {tuple(theirs[diff - diff % 4:][:4])}")


def check_encoding():
    w, h = 37, 23
    rgba = pattern(w, h)
    two_level = bytearray(rgba)
    two_level[3::4] = bytes(255 if a >= 128 else 0 for a in rgba[3::4])
    few = bytearray(two_level)
    for i in range(0, len(few), 4):
        few[i], few[i + 1], few[i + 2] = few[i] & 0xC0, few[i + 1] & 0xC0, few[i + 2] & 0x80
    for fmt, name in ((BMP, "BMP"), (PNG, "PNG"), (TIFF, "TIFF")):
        code, data = kiv_encode(fmt, w, h, rgba)
        check(code == 0 and pil_rgba(data) == ((w, h), rgba), f"{name} encoding does not decode to our pixels")
    code, data = kiv_encode(JPEG, w, h, rgba)
    check(code == 0 and data[:3] == b"\xff\xd8\xff", "JPEG encoding")
    if code == 0:
        size, theirs = pil_rgba(data)
        reference = pil_rgba(pil_file(Image.frombytes("RGBA", (w, h), rgba).convert("RGB"), "JPEG", quality=90, subsampling=2))[1]
        check(size == (w, h) and psnr(rgba, theirs) > psnr(rgba, reference) - 1,
              f"JPEG: {psnr(rgba, theirs):.1f} dB, Pillow's own {psnr(rgba, reference):.1f} dB")
        check(JpegImagePlugin.get_sampling(Image.open(io.BytesIO(data))) == 2, "JPEG chroma is not 4:2:0")
    code, data = kiv_encode(GIF, w, h, bytes(few))
    check(code == 0 and data[:6] == b"GIF89a", "GIF encoding")
    if code == 0:
        size, theirs = pil_rgba(data)
        mismatch = [i for i in range(0, len(few), 4) if (few[i + 3] == 0) != (theirs[i + 3] == 0)
                    or (few[i + 3] and few[i:i + 3] != theirs[i:i + 3])]
        check(size == (w, h) and not mismatch, f"GIF with a small palette: {len(mismatch)} pixels differ")
    code, data = kiv_encode(GIF, w, h, bytes(two_level))
    if code == 0:
        _, theirs = pil_rgba(data)
        quality = psnr(bytes(two_level), theirs, opaque_only=True)
        check(quality > 23, f"GIF past 256 colours: {quality:.1f} dB")  # a 6x7x6 cube gives about 25
        check(all((two_level[i] == 0) == (theirs[i] == 0) for i in range(3, len(theirs), 4)), "GIF transparency")
    else:
        check(False, "GIF encoding past 256 colours")
    again = kiv_encode(GIF, w, h, bytes(two_level))[1]
    check(again == data, "GIF quantizing is not deterministic")


def check_resize():
    w, h = 7, 5
    rgba = pattern(w, h)
    for tw, th in ((14, 10), (3, 2), (7, 1), (1, 5), (9, 13), (20, 3), (5, 5)):
        code, out, _ = run(["r", str(tw), str(th)], struct.pack("<II", w, h) + rgba_to_bgra(rgba))
        theirs = Image.frombytes("RGBA", (w, h), rgba).resize((tw, th), Image.NEAREST).tobytes()
        check(code == 0 and bgra_to_rgba(out[8:]) == theirs, f"resize to {tw}x{th} differs from Pillow's NEAREST")


def peak_kb(args, data, timeout=20):
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(data)
    p.stdin.close()
    _, status, usage = os.wait4(p.pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss


def tiff_header(w, h):
    """A little-endian TIFF whose one strip claims a w x h RGB image and holds 16 bytes."""
    tags = [(256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, 1), (262, 3, 2), (273, 4, 8), (277, 3, 3), (278, 4, h), (279, 4, 16)]
    ifd = struct.pack("<H", len(tags)) + b"".join(struct.pack("<HHII", t, k, 1, v) for t, k, v in tags) + struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 24) + bytes(16) + ifd


def check_hostile():
    rng = random.Random(31)
    small = {
        "png": png_corpus()["rgba8-interlaced.png"], "jpg": jpeg_corpus()["progressive.jpg"],
        "gif": gif_corpus()["interlaced.gif"], "tif": tiff_corpus()["rgba-lzw.tif"], "bmp": bmp_corpus()["rle8.bmp"],
    }
    for name, data in small.items():
        variants = [data[:n] for n in range(len(data))]
        for _ in range(300):
            flipped = bytearray(data)
            for _ in range(rng.randint(1, 4)):
                flipped[rng.randrange(len(flipped))] = rng.randrange(256)
            variants.append(bytes(flipped))
        for v in variants:
            code, _, err = run(["d"], v)
            if code not in (0, 11):
                check(False, f"{name}: a damaged file ended with status {code}")
                break
    huge = {
        "png 65536": png_file(65536, 1, 6, 8, lambda *a: iter([])),
        "png 60000x60000": png_file(60000, 60000, 6, 8, lambda *a: iter([])),
        "bmp 60000x60000": bmp_file(60000, 60000, 32, b""),
        "bmp 65536": bmp_file(65536, 1, 24, b""),
        "gif 60000x60000": b"GIF89a" + struct.pack("<HHBBB", 60000, 60000, 0, 0, 0) + b";",
        "jpeg 60000x60000": jpeg_corpus()["rgb.jpg"].replace(b"\xff\xc0\x00\x11\x08\x00\x18\x00\x28", b"\xff\xc0\x00\x11\x08\xea\x60\xea\x60"),
        "tiff 60000x60000": tiff_header(60000, 60000),
        "tiff 65536": tiff_header(65536, 1),
    }
    for name, data in huge.items():
        code, kb = peak_kb([TOOL, "d"], data)
        check(code == 11, f"{name}: status {code}, not bad-media")
        check(kb < 200 * 1024, f"{name}: peak memory {kb} KB")


def check_memory_loop():
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "loop.kiv")
        with open(script, "w") as f:
            f.write("Kiv [] loop 1000 [make image! 1024x1024]\nprint 'done\n")
        code, kb = peak_kb([KIV, script], b"", timeout=300)
        check(code == 0, f"the image loop ended with status {code}")
        check(kb < 400 * 1024, f"1000 images of 4 MB peaked at {kb} KB")


if sys.argv[1] == "--write-corpus":
    os.makedirs(sys.argv[2], exist_ok=True)
    for files in (png_corpus(), jpeg_corpus(), gif_corpus(), tiff_corpus(), bmp_corpus()):
        for name, data in files.items():
            with open(os.path.join(sys.argv[2], name), "wb") as f:
                f.write(data)
    sys.exit(0)

check_decoding()
check_encoding()
check_resize()
check_hostile()
check_memory_loop()
if failures:
    sys.exit(f"{len(failures)} failures")
print("image codecs agree with Pillow")
