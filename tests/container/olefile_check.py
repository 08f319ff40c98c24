#!/usr/bin/python3
"""Cross-checks the container library against an independent reader.

1. Files from our writer (versions 3 and 4) must open in olefile without a
   defect and give back every stream; their directory must be a proper
   red-black tree in the order the format prescribes.
2. Files laid out here by hand, scattered on purpose (fragmented chains, FAT
   sectors among the data, a directory in sectors far apart, a sub-storage),
   are first confirmed by olefile and then read through our table.
3. Streams that olefile itself rewrote in place read back through our table.

Usage: olefile_check.py CFB_TOOL. Exits 77 when olefile is not installed.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

try:
    import olefile
except ImportError:
    print("olefile is not installed: skipped")
    sys.exit(77)

TOOL = sys.argv[1]
END, FREE, FATSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def pattern(size, seed):
    rnd = random.Random(seed)
    return bytes(rnd.getrandbits(8) for _ in range(size))


def fold(ch):
    up = ch.upper()
    return up if len(up) == 1 else ch


def name_key(name):
    return (len(name), [ord(fold(c)) for c in name])


def cat(path, name):
    run = subprocess.run([TOOL, "cat", path, name], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    return run.returncode, run.stdout


def open_strict(path):
    return olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)


# --------------------------------------------------------------------------
# 1. Our writer, read by olefile.

def check_tree(path, version):
    """Order and colours of the root's children, from the raw directory."""
    data = open(path, "rb").read()
    ssz = 1 << struct.unpack_from("<H", data, 0x1E)[0]
    nfat = struct.unpack_from("<I", data, 0x2C)[0]
    fat_sectors = list(struct.unpack_from("<%dI" % min(nfat, 109), data, 0x4C))
    if nfat > 109:
        difat = struct.unpack_from("<I", data, 0x44)[0]
        while len(fat_sectors) < nfat:
            words = struct.unpack_from("<%dI" % (ssz // 4), data,
                                       (difat + 1) * ssz)
            fat_sectors += words[:-1]
            difat = words[-1]
        fat_sectors = fat_sectors[:nfat]
    fat = []
    for s in fat_sectors:
        fat += struct.unpack_from("<%dI" % (ssz // 4), data, (s + 1) * ssz)
    entries = []
    s = struct.unpack_from("<I", data, 0x30)[0]
    while s != END:
        base = (s + 1) * ssz
        entries += [data[base + k:base + k + 128] for k in range(0, ssz, 128)]
        s = fat[s]

    def node(i):
        e = entries[i]
        nlen = struct.unpack_from("<H", e, 0x40)[0]
        name = e[:max(nlen - 2, 0)].decode("utf-16-le")
        left, right, child = struct.unpack_from("<III", e, 0x44)
        return name, e[0x43], left, right, child

    def walk(i, lo, hi):
        """Black height of the subtree; checks order and red rules."""
        if i == NOSTREAM:
            return 1
        name, colour, left, right, _ = node(i)
        key = name_key(name)
        check(lo is None or lo < key, "%s v%d: %s out of order" %
              (path, version, name))
        check(hi is None or key < hi, "%s v%d: %s out of order" %
              (path, version, name))
        if colour == 0:
            for kid in (left, right):
                check(kid == NOSTREAM or node(kid)[1] == 1,
                      "%s: red %s has a red child" % (path, name))
        lh = walk(left, lo, key)
        rh = walk(right, key, hi)
        check(lh == rh, "%s: black heights differ below %s" % (path, name))
        return lh + (1 if colour == 1 else 0)

    root_child = node(0)[4]
    check(root_child == NOSTREAM or node(root_child)[1] == 1,
          "%s: tree root is red" % path)
    walk(root_child, None, None)


def writer_round_trip(tmp):
    streams = [("MN0", pattern(20000, 1)),
               ("MM", bytes.fromhex("4E440000010000000000000000 00"
                                    .replace(" ", ""))),
               ("Empty", b""), ("Tiny", b"x"), ("Edge63", pattern(63, 2)),
               ("Edge64", pattern(64, 3)), ("Cut4095", pattern(4095, 4)),
               ("Cut4096", pattern(4096, 5)), ("Big", pattern(300000, 6)),
               ("VuruzudObject1", pattern(900, 7))]
    streams += [("Obj%d" % i, pattern(i * 97 % 5000, 100 + i))
                for i in range(150)]
    args = []
    for i, (name, data) in enumerate(streams):
        part = os.path.join(tmp, "part%d" % i)
        with open(part, "wb") as f:
            f.write(data)
        args += [name, part]
    for version in (3, 4):
        path = os.path.join(tmp, "ours_v%d.cfb" % version)
        run = subprocess.run([TOOL, "write", path, str(version)] + args)
        check(run.returncode == 0, "cfb_tool write v%d" % version)
        ole = open_strict(path)
        listed = sorted("/".join(p) for p in ole.listdir())
        check(listed == sorted(n for n, _ in streams),
              "v%d: olefile lists %d streams" % (version, len(listed)))
        for name, data in streams:
            check(ole.get_size(name) == len(data),
                  "v%d %s: size %d" % (version, name, ole.get_size(name)))
            check(ole.openstream(name).read() == data,
                  "v%d %s: olefile reads other bytes" % (version, name))
        ole.close()
        check_tree(path, version)
        for name, data in streams[:12]:
            status, out = cat(path, name.lower())
            check(status == 0 and out == data,
                  "v%d %s: our reader disagrees" % (version, name))
    return os.path.join(tmp, "ours_v3.cfb"), streams


# --------------------------------------------------------------------------
# 2. Files laid out by hand.

def entry(name, kind, left=NOSTREAM, right=NOSTREAM, child=NOSTREAM,
          start=END, size=0, colour=1):
    raw = name.encode("utf-16-le")
    e = bytearray(128)
    e[0:len(raw)] = raw
    struct.pack_into("<HBB", e, 0x40, len(raw) + 2 if name else 0, kind,
                     colour)
    struct.pack_into("<III", e, 0x44, left, right, child)
    struct.pack_into("<IQ", e, 0x74, start, size)
    return bytes(e)


def bst(ids, names, order):
    """Links of an ordinary search tree built by inserting in `order`."""
    links = {i: [NOSTREAM, NOSTREAM] for i in ids}
    root = NOSTREAM
    for i in order:
        if root == NOSTREAM:
            root = i
            continue
        at = root
        while True:
            side = 0 if name_key(names[i]) < name_key(names[at]) else 1
            if links[at][side] == NOSTREAM:
                links[at][side] = i
                break
            at = links[at][side]
    return root, links


def hand_made(version, root_streams, inner_streams, seed):
    ssz = 512 if version == 3 else 4096
    eps = ssz // 4
    rnd = random.Random(seed)
    small = [(n, d) for n, d in root_streams + inner_streams if len(d) < 4096]
    big = [(n, d) for n, d in root_streams + inner_streams if len(d) >= 4096]

    # Mini stream: mini sectors of all small streams, scattered.
    mini_units = [(n, k) for n, d in small for k in range((len(d) + 63) // 64)]
    mini_slots = list(range(len(mini_units)))
    rnd.shuffle(mini_slots)
    mini_of = {}
    for (n, k), slot in zip(mini_units, mini_slots):
        mini_of.setdefault(n, []).append(slot)
    mini = bytearray(64 * len(mini_units))
    minifat = [FREE] * max(eps, ((len(mini_units) + eps - 1) // eps) * eps)
    for n, d in small:
        chain = mini_of.get(n, [])
        for k, slot in enumerate(chain):
            mini[64 * slot:64 * slot + 64] = d[64 * k:64 * k + 64].ljust(64,
                                                                        b"\0")
            minifat[slot] = chain[k + 1] if k + 1 < len(chain) else END

    # Directory: root, root streams, storage "Sub", inner streams.
    names = {0: "Root Entry"}
    ident = 1
    ids_root, ids_inner = [], []
    for n, _ in root_streams:
        names[ident] = n
        ids_root.append(ident)
        ident += 1
    sub = ident
    names[sub] = "Sub"
    ids_root.append(sub)
    ident += 1
    for n, _ in inner_streams:
        names[ident] = n
        ids_inner.append(ident)
        ident += 1
    dir_count = ident + 3  # a few unused entries at the end
    dir_sectors = (dir_count * 128 + ssz - 1) // ssz

    # Every sector's content, by chain; then all of them scattered.
    chains = {}
    for n, d in big:
        chains[n] = [d[i:i + ssz] for i in range(0, len(d), ssz)]
    chains["<dir>"] = [None] * dir_sectors
    chains["<minifat>"] = [None] * (len(minifat) // eps)
    chains["<mini>"] = [bytes(mini[i:i + ssz]) for i in range(0, len(mini), ssz)]
    data_count = sum(len(c) for c in chains.values())
    fat_count = 1
    while fat_count * eps < data_count + fat_count:
        fat_count += 1
    slots = list(range(data_count + fat_count))
    rnd.shuffle(slots)
    fat_at = sorted(slots[:fat_count])
    place = {}
    rest = iter(slots[fat_count:])
    for c in chains:
        place[c] = [next(rest) for _ in chains[c]]
    total = data_count + fat_count
    fat = [FREE] * (fat_count * eps)
    for s in fat_at:
        fat[s] = FATSECT
    for c, sectors in place.items():
        for k, s in enumerate(sectors):
            fat[s] = sectors[k + 1] if k + 1 < len(sectors) else END

    def start_size(n, d):
        if not d:
            return END, 0
        if len(d) < 4096:
            return mini_of[n][0], len(d)
        return place[n][0], len(d)

    order_root = list(ids_root)
    rnd.shuffle(order_root)
    top_root, links = bst(ids_root, names, order_root)
    order_inner = list(ids_inner)
    rnd.shuffle(order_inner)
    top_inner, links_inner = bst(ids_inner, names, order_inner)
    links.update(links_inner)
    by_name = dict(root_streams + inner_streams)
    entries = [entry("Root Entry", 5, child=top_root,
                     start=place["<mini>"][0] if mini else END,
                     size=len(mini))]
    for i in range(1, ident):
        left, right = links[i]
        if i == sub:
            entries.append(entry("Sub", 1, left, right, child=top_inner))
        else:
            s, z = start_size(names[i], by_name[names[i]])
            entries.append(entry(names[i], 2, left, right, start=s, size=z))
    while len(entries) < dir_sectors * ssz // 128:
        entries.append(entry("", 0))
    directory = b"".join(entries)
    chains["<dir>"] = [directory[i:i + ssz] for i in range(0, len(directory),
                                                           ssz)]
    packed = struct.pack("<%dI" % len(minifat), *minifat)
    chains["<minifat>"] = [packed[i:i + ssz] for i in range(0, len(packed),
                                                           ssz)]

    out = bytearray(ssz * (total + 1))
    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, version, 0xFFFE,
                     9 if version == 3 else 12, 6)
    struct.pack_into("<IIIIIIIII", header, 0x28,
                     dir_sectors if version == 4 else 0, fat_count,
                     place["<dir>"][0], 0, 4096, place["<minifat>"][0],
                     len(place["<minifat>"]), END, 0)
    difat = fat_at + [FREE] * (109 - fat_count)
    struct.pack_into("<109I", header, 0x4C, *difat)
    out[0:512] = header
    for c, sectors in place.items():
        for k, s in enumerate(sectors):
            piece = chains[c][k]
            out[(s + 1) * ssz:(s + 1) * ssz + len(piece)] = piece
    packed_fat = struct.pack("<%dI" % len(fat), *fat)
    for k, s in enumerate(fat_at):
        out[(s + 1) * ssz:(s + 2) * ssz] = packed_fat[k * ssz:(k + 1) * ssz]
    return bytes(out)


def hand_made_files(tmp):
    root_streams = [("MN0", pattern(30000, 11)), ("MM", pattern(14, 12)),
                    ("Scattered", pattern(9000, 13)),
                    ("Alpha", pattern(700, 14)), ("beta", pattern(3000, 15)),
                    ("Empty", b""), ("VuruzudObject12", pattern(5000, 16))]
    inner_streams = [("Inner", pattern(100, 17)), ("Deep", pattern(6000, 18))]
    for version in (3, 4):
        path = os.path.join(tmp, "hand_v%d.cfb" % version)
        with open(path, "wb") as f:
            f.write(hand_made(version, root_streams, inner_streams, version))
        ole = open_strict(path)
        for name, data in root_streams:
            check(ole.openstream(name).read() == data,
                  "hand-made v%d %s: olefile disagrees (bad fixture)" %
                  (version, name))
        for name, data in inner_streams:
            check(ole.openstream("Sub/" + name).read() == data,
                  "hand-made v%d Sub/%s: olefile disagrees (bad fixture)" %
                  (version, name))
        ole.close()
        for name, data in root_streams:
            status, out = cat(path, name.upper())
            check(status == 0 and out == data,
                  "hand-made v%d %s: our reader gives %d bytes (status %d)" %
                  (version, name, len(out), status))
        for name, _ in inner_streams:
            status, _ = cat(path, name)
            check(status == 4, "hand-made v%d: %s found outside its storage" %
                  (version, name))


# --------------------------------------------------------------------------
# 3. Streams rewritten by olefile.

def olefile_rewrites(path, streams):
    sizes = dict(streams)
    fresh = {"MN0": pattern(len(sizes["MN0"]), 21),
             "VuruzudObject1": pattern(len(sizes["VuruzudObject1"]), 22)}
    ole = olefile.OleFileIO(path, write_mode=True)
    for name, data in fresh.items():
        ole.write_stream(name, data)
    ole.close()
    for name, data in fresh.items():
        status, out = cat(path, name)
        check(status == 0 and out == data,
              "%s rewritten by olefile: our reader disagrees" % name)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        ours, streams = writer_round_trip(tmp)
        hand_made_files(tmp)
        olefile_rewrites(ours, streams)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all compound-file cross-checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
