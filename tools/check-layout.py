#!/usr/bin/env python3
"""Fails when a component includes another one's internals.

The reader, the container library and the host meet only in include/mswreader/:
reader/ includes nothing of host/, container/ or cli/; container/ nothing of
reader/, host/ or cli/; host/ and cli/ nothing of reader/ or container/. Each
quoted include is resolved the way the compiler would (the including file's
folder, then the include paths the build gives), so a bare name that lands in
another component is caught too.

    tools/check-layout.py [ROOT]
"""
import pathlib
import re
import sys

COMPONENTS = ("reader", "container", "host", "cli")
# Who may include whom, beside itself and include/.
ALLOWED = {"reader": set(), "container": set(), "host": set(), "cli": {"host"}}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def owner(path, root):
    try:
        top = path.relative_to(root).parts[0]
    except ValueError:
        return None
    return top


def resolve(name, source, root, search):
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
        for source in sorted((root / component).rglob("*")):
            if source.suffix not in (".h", ".hpp", ".c", ".cpp"):
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                name = match.group(1)
                target = resolve(name, source, root, search)
                line = text.count("\n", 0, match.start()) + 1
                where = f"{source.relative_to(root)}:{line}"
                if target is None:
                    faults.append(f"{where}: \"{name}\" is not a file of the tree")
                    continue
                top = owner(target, root)
                if top in (component, "include") or top in ALLOWED[component]:
                    continue
                faults.append(f"{where}: {component}/ includes \"{name}\" "
                              f"({target.relative_to(root)}), which belongs to {top}/")
    for fault in faults:
        print(f"check-layout: {fault}", file=sys.stderr)
    if faults:
        print(f"check-layout: {len(faults)} forbidden include(s); the components "
              "meet only in include/mswreader/", file=sys.stderr)
        return 1
    print("check-layout: reader, container, host and cli meet only in include/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
