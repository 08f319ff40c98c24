#!/usr/bin/env python3
"""Verifies a BagIt bag by the rules of RFC 8493, as no validator is packaged.

    check_bag.py BAG

Checks: bagit.txt declares version 1.0 and UTF-8, in that order; every
manifest and tag manifest line is "CHECKSUM<whitespace>PATH" with PATH
percent-decoded (%0A, %0D, %25 only), inside the bag and not a
directory; the payload manifest lists every file below data/ exactly once
and nothing else, with matching SHA-256; the tag manifest's files exist,
lie outside data/, match their digests and leave out the tag manifest
itself; bag-info.txt is "Label: value" lines (continuations indented), UTF-8,
and its Payload-Oxum is the payload's octets and file count.
Prints what is wrong and exits 1, or exits 0.
"""
import hashlib
import os
import re
import sys

problems = []


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def decode(path):
    def one(m):
        code = m.group(1).upper()
        if code not in ("0A", "0D", "25"):
            problems.append(f"{path!r}: %{code} is not an encoding a "
                            "manifest uses")
        return bytes.fromhex(code).decode("ascii")
    return re.sub(r"%([0-9A-Fa-f]{2})", one, path)


def manifest(bag, name):
    entries = {}
    raw = open(os.path.join(bag, name), "rb").read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        problems.append(f"{name}: not UTF-8")
        return entries
    if text and not text.endswith("\n"):
        problems.append(f"{name}: the last line has no line end")
    for number, line in enumerate(text.split("\n")[:-1], 1):
        m = re.fullmatch(r"([0-9a-f]{64})[ \t]+(.+)", line)
        if not m:
            problems.append(f"{name}:{number}: not 'checksum path': {line!r}")
            continue
        path = decode(m.group(2))
        if path.startswith("/") or ".." in path.split("/") or \
                "\\" in path or path.startswith("./"):
            problems.append(f"{name}:{number}: {path!r} leaves the bag")
            continue
        if path in entries:
            problems.append(f"{name}:{number}: {path!r} listed twice")
        entries[path] = m.group(1)
    return entries


def main():
    bag = sys.argv[1]
    try:
        declaration = open(os.path.join(bag, "bagit.txt"), "rb").read()
    except OSError as e:
        print(f"no bagit.txt: {e}")
        return 1
    if declaration not in (
            b"BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n",
            b"BagIt-Version: 1.0\r\nTag-File-Character-Encoding: UTF-8\r\n"):
        problems.append(f"bagit.txt: {declaration!r}")
    payload = manifest(bag, "manifest-sha256.txt")
    found = []
    for root, dirs, files in os.walk(os.path.join(bag, "data")):
        for f in files:
            found.append(os.path.relpath(os.path.join(root, f), bag)
                         .replace(os.sep, "/"))
    if not os.path.isdir(os.path.join(bag, "data")):
        problems.append("no data/ directory")
    for path in found:
        if path not in payload:
            problems.append(f"{path!r} is in data/ but not in the manifest")
    octets = 0
    for path, digest in payload.items():
        full = os.path.join(bag, path)
        if not path.startswith("data/"):
            problems.append(f"manifest-sha256.txt: {path!r} is not payload")
        elif not os.path.isfile(full):
            problems.append(f"manifest-sha256.txt: {path!r} is not there")
        elif sha256(full) != digest:
            problems.append(f"manifest-sha256.txt: {path!r} does not match "
                            "its checksum")
        else:
            octets += os.stat(full).st_size
    tags = manifest(bag, "tagmanifest-sha256.txt")
    if "tagmanifest-sha256.txt" in tags:
        problems.append("the tag manifest lists itself")
    for required in ("bagit.txt", "manifest-sha256.txt", "bag-info.txt"):
        if required not in tags:
            problems.append(f"the tag manifest leaves out {required}")
    for path, digest in tags.items():
        full = os.path.join(bag, path)
        if path.startswith("data/"):
            problems.append(f"tagmanifest-sha256.txt: {path!r} is payload")
        elif not os.path.isfile(full):
            problems.append(f"tagmanifest-sha256.txt: {path!r} is not there")
        elif sha256(full) != digest:
            problems.append(f"tagmanifest-sha256.txt: {path!r} does not "
                            "match its checksum")
    info = {}
    try:
        text = open(os.path.join(bag, "bag-info.txt"), "rb").read() \
            .decode("utf-8")
    except (OSError, UnicodeDecodeError) as e:
        problems.append(f"bag-info.txt: {e}")
        text = ""
    label = None
    for number, line in enumerate(text.splitlines(), 1):
        if line[:1] in (" ", "\t") and label is not None:
            info[label][-1] += " " + line.strip()
            continue
        m = re.fullmatch(r"([^:\s][^:]*?)\s*:\s(.*)", line)
        if not m:
            problems.append(f"bag-info.txt:{number}: {line!r}")
            continue
        label = m.group(1)
        info.setdefault(label, []).append(m.group(2))
    oxum = info.get("Payload-Oxum", [])
    if oxum != [f"{octets}.{len(payload)}"]:
        problems.append(f"Payload-Oxum {oxum}, the payload is "
                        f"{octets}.{len(payload)}")
    for label in ("Bagging-Date", "Bag-Software-Agent"):
        if len(info.get(label, [])) != 1:
            problems.append(f"bag-info.txt: {label} {info.get(label)}")
    if not re.fullmatch(r"\d{4}-\d\d-\d\d", info.get("Bagging-Date", [""])[0]):
        problems.append(f"Bagging-Date {info.get('Bagging-Date')}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
