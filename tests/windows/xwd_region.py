#!/usr/bin/env python3
"""Says whether a rectangle of an X window dump (xwd) is blank, one colour throughout, or drawn.

    xwd_region.py DUMP X Y WIDTH HEIGHT
prints "blank" or "drawn"; with --png FILE it also writes the whole dump as a PNG to look at.
"""
import struct
import sys
import zlib


def read_dump(path):
    with open(path, "rb") as dump:
        data = dump.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format, _depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        sys.exit(f"{path}: not a 24- or 32-bit ZPixmap dump of version 7")
    start = header_size + 12 * ncolors
    order = "little" if byte_order == 0 else "big"
    # A root window's dump may say 24 bits a pixel and still store four bytes for each.
    step = bytes_per_line // width

    def pixel(x, y):
        offset = start + y * bytes_per_line + step * x
        return int.from_bytes(data[offset:offset + step], order) & 0xFFFFFF

    return width, height, pixel


def write_png(path, width, height, pixel):
    rows = b"".join(
        b"\0" + b"".join(pixel(x, y).to_bytes(3, "big") for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main(arguments):
    png = None
    if arguments[:1] == ["--png"]:
        png, arguments = arguments[1], arguments[2:]
    path, x, y, w, h = arguments[0], *map(int, arguments[1:5])
    width, height, pixel = read_dump(path)
    if png:
        write_png(png, width, height, pixel)
    if x < 0 or y < 0 or x + w > width or y + h > height:
        sys.exit(f"{path}: the rectangle {x},{y} {w}x{h} is not inside the {width}x{height} window")
    colours = {pixel(px, py) for py in range(y, y + h) for px in range(x, x + w)}
    print("blank" if len(colours) == 1 else "drawn")


if __name__ == "__main__":
    main(sys.argv[1:])
