#!/usr/bin/env python3
"""Fails when a component, or a room of the host, includes what it must not use.

The reader and the container library meet the rest only in include/mswreader/,
so either can be built, fuzzed and shipped alone: neither includes the other,
the host, cli/ or python/. The host is split into rooms that stack in one
order, so each can be understood and tested with only the rooms beneath it:

    output < plugin < tokens < model < layout < writers < archive

A room includes itself, earlier rooms and include/; a source or header
directly in host/ belongs in a room. cli/ and python/ are two front ends on
top: both use any room and include/, but not each other, the reader or the
container. Each quoted include is resolved the way the compiler would (the
including file's folder, then the include paths the build gives), so a bare
name or a "../" that lands elsewhere is caught too. A room or python/ that
does not exist yet is simply empty.

    tools/check-layout.py [ROOT]
"""
import pathlib
import re
import sys

ROOMS = ("output", "plugin", "tokens", "model", "layout", "writers", "archive")
COMPONENTS = ("reader", "container", "host", "cli", "python")
FRONT_ENDS = ("cli", "python")
SOURCES = (".h", ".hh", ".hpp", ".hxx", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def place(path, root):
    """(top folder, room) of a file; room is "" for a file loose in host/."""
    try:
        steps = path.relative_to(root).parts
    except ValueError:
        return None
    if steps[0] == "host" and len(steps) > 1:
        return ("host", steps[1] if len(steps) > 2 else "")
    return (steps[0], None)


def label(where):
    top, room = where
    return f"{top}/{room}/" if room else f"{top}/"


def earlier(room):
    return ", ".join(ROOMS[:ROOMS.index(room)]) or "no other room"


def breach(source, target):
    """Why source may not include target, or None when it may."""
    if target is None:
        return ", which is outside the tree"
    if target == source or target[0] == "include":
        return None
    top, room = source
    dest = f", which is in {label(target)}"
    if top == "host":
        if target[0] != "host":
            return (f"{dest} (the host's rooms meet the reader and the container "
                    "only in include/, and sit beneath cli/ and python/)")
        if room not in ROOMS or target[1] not in ROOMS:
            return None  # already reported as a file that is in no room
        if ROOMS.index(target[1]) > ROOMS.index(room):
            return f"{dest}, a later room ({room} may use {earlier(room)})"
        return None
    if top in FRONT_ENDS:
        if target[0] == "host":
            return None
        if target[0] in FRONT_ENDS:
            return f"{dest} (cli/ and python/ sit side by side: neither includes the other)"
        return f"{dest} ({top}/ may use the host's rooms and include/ only)"
    return f"{dest} ({top}/ meets the others only in include/)"


def resolve(name, source, search):
    for base in [source.parent] + search:
        candidate = (base / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent).resolve()
    search = [root / "include", root, root / "reader"]
    faults = []
    for component in COMPONENTS:
        if not (root / component).is_dir():
            continue
        for source in sorted((root / component).rglob("*")):
            if source.suffix not in SOURCES or not source.is_file():
                continue
            rel = source.relative_to(root)
            here = place(source, root)
            if here[0] == "host" and here[1] not in ROOMS:
                where = "directly in host/" if not here[1] else f"in host/{here[1]}/"
                faults.append(f"{rel}: a source {where}, which is not a room; "
                              f"it belongs in a room ({', '.join(ROOMS)})")
            text = source.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                name = match.group(1)
                line = text.count("\n", 0, match.start()) + 1
                where = f"{rel}:{line}"
                target = resolve(name, source, search)
                if target is None:
                    faults.append(f"{where}: \"{name}\" is not a file of the tree")
                    continue
                why = breach(here, place(target, root))
                if why is None:
                    continue
                shown = (target.relative_to(root).as_posix()
                         if target.is_relative_to(root) else str(target))
                via = "" if shown == name else f" ({shown})"
                faults.append(f"{where}: {label(here)} includes \"{name}\"{via}{why}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layout: {len(faults)} fault(s) in the layout", file=sys.stderr)
        return 1
    print("check-layout: reader/ and container/ meet the rest only in include/; "
          f"each host room includes only earlier ones ({' < '.join(ROOMS)}); "
          "nothing is loose in host/; cli/ and python/ use the rooms, "
          "not each other")
    return 0


if __name__ == "__main__":
    sys.exit(main())
