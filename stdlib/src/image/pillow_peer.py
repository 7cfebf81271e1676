"""The image module's peer in its tests, run with the distribution's python3 and Pillow.

    pillow_peer.py make DIR    writes an image of every kind the module reads into DIR, with
                               DIR/expected.json holding the pixels each must decode to,
                               and prints their names, one a line
    pillow_peer.py check DIR   reads back DIR/<name>.png and DIR/<name>.jpg, which the module
                               wrote from each, and prints one line per difference

Pillow writes what it can; the 16-bit colour, grey-with-alpha and interlaced PNGs are
written here by hand, and the module's PNGs are read by hand too, since Pillow narrows
16-bit colour to 8 bits.
"""
import io
import json
import struct
import sys
import zlib

from PIL import Image, JpegImagePlugin

W, H = 37, 23


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


COLOUR_TYPE = {1: 0, 2: 4, 3: 2, 4: 6}
CHANNELS = {0: 1, 4: 2, 2: 3, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_by_hand(w, h, channels, depth, samples, interlaced=False):
    """A PNG of the samples, rows unfiltered; Adam7 when interlaced."""
    fmt = ">H" if depth == 16 else ">B"

    def row(y, xs):
        out = b"\0"
        for x in xs:
            for c in range(channels):
                out += struct.pack(fmt, samples[(y * w + x) * channels + c])
        return out

    if interlaced:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            xs = list(range(x0, w, dx))
            if xs:
                for y in range(y0, h, dy):
                    raw += row(y, xs)
    else:
        raw = b"".join(row(y, range(w)) for y in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, depth, COLOUR_TYPE[channels], 0, 0, 1 if interlaced else 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png_by_hand(data):
    """(width, height, channels, depth, samples) of a non-interlaced PNG without palette."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, idat = 8, b""
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0], "bad CRC"
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert interlace == 0 and colour in CHANNELS, (colour, interlace)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    channels = CHANNELS[colour]
    bpp = channels * depth // 8
    stride = w * bpp
    raw = zlib.decompress(idat)
    prev = bytearray(stride)
    out = bytearray()
    for y in range(h):
        f = raw[y * (stride + 1)]
        cur = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = cur[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            cur[i] = (cur[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 0xFF
        out += cur
        prev = cur
    if depth == 16:
        samples = list(struct.unpack(">%dH" % (len(out) // 2), bytes(out)))
    else:
        samples = list(out)
    return w, h, channels, depth, samples


def flat(im):
    data = list(im.getdata())
    return [v for px in data for v in px] if isinstance(data[0], tuple) else data


def gradient(x, y, k):
    return (x * 7 + y * 11 + k * 53) % 256


def make(d):
    expected = {}

    def pillow(name, im, want, **save):
        im.save(f"{d}/{name}", **save)
        expected[name] = want

    def by_hand(name, channels, depth, samples, interlaced=False):
        with open(f"{d}/{name}", "wb") as f:
            f.write(png_by_hand(W, H, channels, depth, samples, interlaced))
        expected[name] = {"channels": channels, "depth": depth, "samples": samples}

    def want(im, channels):
        return {"channels": channels, "depth": 8, "samples": flat(im)}

    rgba = Image.new("RGBA", (W, H))
    rgba.putdata([(gradient(x, y, 0), gradient(x, y, 1), gradient(x, y, 2), gradient(x, y, 3))
                  for y in range(H) for x in range(W)])
    rgb, grey = rgba.convert("RGB"), rgba.convert("L")

    pal = Image.new("P", (W, H))
    pal.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, i * 5)])
    pal.putdata([(x + y) % 16 for y in range(H) for x in range(W)])
    pillow("palette.png", pal, want(pal.convert("RGB"), 3))
    pal.info["transparency"] = bytes(range(0, 256, 16))
    pillow("palette_alpha.png", pal, want(pal.convert("RGBA"), 4), transparency=bytes(range(0, 256, 16)))
    pillow("grey.png", grey, want(grey, 1))
    bits = grey.point(lambda v: 255 if v > 127 else 0).convert("1")
    pillow("grey1.png", bits, want(bits.convert("L"), 1))
    pillow("grey_trns.png", grey, {"channels": 2, "depth": 8,
                                   "samples": [s for v in flat(grey) for s in (v, 0 if v == 77 else 255)]},
           transparency=77)
    la = rgba.convert("LA")
    pillow("grey_alpha.png", la, want(la, 2))
    pillow("rgb.png", rgb, want(rgb, 3))
    pillow("rgba.png", rgba, want(rgba, 4))
    wide = Image.new("I;16", (W, H))
    wide_samples = [(x * 1777 + y * 2903) % 65536 for y in range(H) for x in range(W)]
    wide.putdata(wide_samples)
    pillow("grey16.png", wide, {"channels": 1, "depth": 16, "samples": wide_samples})

    def samples16(channels):
        return [(x * 997 + y * 4099 + c * 16411) % 65536 for y in range(H) for x in range(W) for c in range(channels)]

    by_hand("grey_alpha16.png", 2, 16, samples16(2))
    by_hand("rgb16.png", 3, 16, samples16(3))
    by_hand("rgba16.png", 4, 16, samples16(4))
    by_hand("interlaced.png", 4, 8, flat(rgba), interlaced=True)

    for name, im, opts in [("baseline.jpg", rgb, {"quality": 90}),
                           ("progressive.jpg", rgb, {"quality": 90, "progressive": True}),
                           ("subsampled.jpg", rgb, {"quality": 80, "subsampling": 2}),
                           ("grey.jpg", grey, {"quality": 90}),
                           ("cmyk.jpg", rgb.convert("CMYK"), {"quality": 90})]:
        im.save(f"{d}/{name}", **opts)
        back = Image.open(f"{d}/{name}")
        back.load()
        expected[name] = want(back, 1) if back.mode == "L" else want(back.convert("RGB"), 3)

    with open(f"{d}/expected.json", "w") as f:
        json.dump({"width": W, "height": H, "images": expected}, f)
    print("\n".join(expected))


def narrowed(entry):
    """The 8-bit grey or RGB pixels a JPEG of the entry is made from."""
    channels, depth, samples = entry["channels"], entry["depth"], entry["samples"]
    keep = 1 if channels <= 2 else 3
    out = []
    for i in range(0, len(samples), channels):
        for c in range(keep):
            v = samples[i + c]
            out.append((v * 255 + 32767) // 65535 if depth == 16 else v)
    return keep, out


def check(d):
    with open(f"{d}/expected.json") as f:
        spec = json.load(f)
    w, h = spec["width"], spec["height"]
    faults = []
    for name, entry in spec["images"].items():
        with open(f"{d}/{name}.png", "rb") as f:
            data = f.read()
        got = read_png_by_hand(data)
        if got != (w, h, entry["channels"], entry["depth"], entry["samples"]):
            faults.append(f"{name}.png: {got[:4]} differs from {(w, h, entry['channels'], entry['depth'])} "
                          f"or in its samples")
        back = Image.open(io.BytesIO(data))
        back.load()
        if entry["depth"] == 8 and flat(back) != entry["samples"]:
            faults.append(f"{name}.png: Pillow reads other pixels")

        ours = Image.open(f"{d}/{name}.jpg")
        ours.load()
        keep, pixels = narrowed(entry)
        source = Image.new("L" if keep == 1 else "RGB", (w, h))
        source.putdata(pixels if keep == 1 else [tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)])
        buf = io.BytesIO()
        source.save(buf, "JPEG", quality=75, subsampling=0)
        theirs = Image.open(buf)
        theirs.load()
        if ours.mode != theirs.mode or ours.size != (w, h):
            faults.append(f"{name}.jpg: {ours.mode} {ours.size}")
        elif flat(ours) != flat(theirs):
            faults.append(f"{name}.jpg: decodes to other pixels than Pillow's own at the same settings")
        if ours.quantization != theirs.quantization:
            faults.append(f"{name}.jpg: quantisation tables differ")
        if keep == 3 and JpegImagePlugin.get_sampling(ours) != 0:
            faults.append(f"{name}.jpg: chroma is subsampled")
        if "progressive" in ours.info or ours.info.get("progression"):
            faults.append(f"{name}.jpg: not baseline")
    print("\n".join(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2]))
