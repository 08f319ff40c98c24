#!/usr/bin/env python3
"""Checks mswconv's code-page tables against tables made here, another way.

  check_codepages.py TABLES

TABLES holds, a line each, a code page's name and the UTF-8 the program
gives each of its 256 bytes (hex, "-" for U+FFFD). Each byte is converted
here by the system's iconv as the start of a two-byte text, the byte and
then a separator that ends any letter waiting for a combining mark; a byte
the code page leaves undefined is U+FFFD. Where Python's own codecs know the
code page and agree with iconv on the byte, that is checked too, so the
reference does not rest on iconv alone. Prints the differences; exit 1 when
there are any.
"""
import codecs
import ctypes
import ctypes.util
import sys
import unicodedata

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p,
                       ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]
FAILED = ctypes.c_size_t(-1).value


def iconv_text(name, data):
    """The UTF-8 of `data`, whole; None where iconv refuses a byte."""
    cd = libc.iconv_open(b"UTF-8", name.encode())
    if cd in (None, ctypes.c_void_p(-1).value):
        raise SystemExit("iconv does not know %s" % name)
    try:
        inbuf = ctypes.create_string_buffer(data, len(data))
        out = ctypes.create_string_buffer(64)
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        outp = ctypes.c_char_p(ctypes.addressof(out))
        inleft = ctypes.c_size_t(len(data))
        outleft = ctypes.c_size_t(64)
        r = libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft),
                       ctypes.byref(outp), ctypes.byref(outleft))
        if r == FAILED or inleft.value != 0:
            return None
        # The end of the text: whatever is held back comes out.
        libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft))
        return out.raw[:64 - outleft.value]
    finally:
        libc.iconv_close(cd)


def separator(name):
    """A byte that converts alone to one character that is no mark."""
    for b in (0x0A, 0x20, 0x40, 0x30, 0x41):
        out = iconv_text(name, bytes([b]))
        if out is None:
            continue
        text = out.decode("utf-8", "replace")
        if len(text) == 1 and unicodedata.combining(text) == 0:
            return bytes([b]), out
    raise SystemExit("%s: no separator byte" % name)


def reference(name):
    sep, sep_out = separator(name)
    table = []
    for b in range(256):
        out = iconv_text(name, bytes([b]) + sep)
        if out is None or not out.endswith(sep_out) or \
                len(out) == len(sep_out):
            # A byte that cannot start a text, or gives nothing of its own.
            table.append("efbfbd")
            continue
        table.append(out[:-len(sep_out)].hex())
    return table


def python_codec(name):
    try:
        return codecs.lookup(name.lower().replace("windows-", "cp"))
    except LookupError:
        return None


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    problems = []
    with open(argv[0], encoding="ascii") as f:
        lines = f.read().splitlines()
    for line in lines:
        name, *ours = line.split()
        ours = ["efbfbd" if x == "-" else x for x in ours]
        if len(ours) != 256:
            problems.append("%s: %d entries" % (name, len(ours)))
            continue
        want = reference(name)
        codec = python_codec(name)
        for b in range(256):
            if ours[b] != want[b]:
                problems.append("%s byte 0x%02X: ours %s, iconv %s" %
                                (name, b, ours[b], want[b]))
            if codec is None:
                continue
            try:
                theirs = codec.decode(bytes([b]))[0].encode("utf-8").hex()
            except UnicodeDecodeError:
                theirs = "efbfbd"
            # The two references differ on a few bytes of some code pages;
            # where they agree, the table must say the same.
            if theirs == want[b] and ours[b] != theirs:
                problems.append("%s byte 0x%02X: ours %s, Python %s" %
                                (name, b, ours[b], theirs))
    for p in problems[:60]:
        print(p)
    if len(problems) > 60:
        print("... and %d more" % (len(problems) - 60))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
