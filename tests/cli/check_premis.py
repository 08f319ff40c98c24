#!/usr/bin/env python3
"""Maps every field of mswconv manifests onto PREMIS through the table in
docs/manifest.md.

    check_premis.py MANIFEST_MD MANIFEST...

Each line is flattened to its field paths (`input.sha256`, `outputs[].path`,
`counts.converted`); every path must have a row in the table ("In PREMIS
terms") whose unit is one of PREMIS 3.0's semantic units, or says that it
has none. Then each input line is turned into PREMIS events through the
table, and their types must come from the PREMIS event-type vocabulary.
Prints what is wrong and exits 1, or exits 0.
"""
import json
import re
import sys

# PREMIS 3.0 semantic units the table may name.
UNITS = {
    "objectIdentifierValue", "size", "messageDigest", "formatName",
    "formatVersion", "formatRegistryName", "formatRegistryKey", "formatNote",
    "eventIdentifierValue", "eventType", "eventDateTime", "eventDetail",
    "eventOutcome", "eventOutcomeDetailNote", "linkingObjectIdentifier",
    "agentName", "agentVersion", "agentNote", "linkingAgentIdentifier",
}
EVENT_TYPES = {"migration", "format identification",
               "message digest calculation"}
problems = []


def table(markdown):
    rows = {}
    text = open(markdown, encoding="utf-8").read()
    part = text.split("## In PREMIS terms", 1)
    if len(part) != 2:
        problems.append("docs/manifest.md has no 'In PREMIS terms' section")
        return rows
    for line in part[1].splitlines():
        m = re.match(r"^\| `([^`]+)` \| (.+) \|$", line)
        if m:
            rows[m.group(1)] = m.group(2)
    return rows


def leaves(value, path=""):
    if isinstance(value, dict) and value:
        for key, v in value.items():
            yield from leaves(v, f"{path}.{key}" if path else key)
    elif isinstance(value, list) and value and \
            all(isinstance(v, dict) for v in value):
        for v in value:
            yield from leaves(v, path + "[]")
    else:
        yield path, value


def unit_of(rows, path, value):
    if path in rows:
        return rows[path]
    # null or empty stands for a record whose fields each have a row
    if value in (None, [], {}) and any(
            k.startswith(path + ".") or k.startswith(path + "[]")
            for k in rows):
        return "none: empty"
    return None


def main():
    rows = table(sys.argv[1])
    for path, unit in rows.items():
        named = set(re.findall(r"[a-z]+[A-Z][A-Za-z]*", unit))
        named |= {w for w in re.findall(r"\w+", unit) if w in UNITS}
        if not unit.startswith("none") and not (named & UNITS):
            problems.append(f"{path}: '{unit}' names no PREMIS unit")
        for n in named - UNITS:
            if n not in ("eventIdentifierType", "objectIdentifierType",
                         "messageDigestAlgorithm", "linkingObjectRole",
                         "agentType", "linkingAgentRole"):
                problems.append(f"{path}: unknown unit {n}")
    mapped = 0
    for manifest in sys.argv[2:]:
        for number, line in enumerate(open(manifest, encoding="utf-8"), 1):
            d = json.loads(line)
            for path, value in leaves(d):
                unit = unit_of(rows, path, value)
                if unit is None:
                    problems.append(f"{manifest}:{number}: {path} has no row")
                mapped += 1
            if d["record"] != "input":
                continue
            # The events as PREMIS would hold them.
            for e in d["events"]:
                event = {
                    rows["events[].type"].split()[0]: e["type"],
                    "eventIdentifierValue": f"{d['run']}#{d['index']}",
                    "eventDateTime": f"{e['start']}/{e['end']}",
                    "eventOutcome": e["outcome"],
                    "eventDetail": " ".join(d["commandLine"]),
                    "linkingAgentIdentifier": d["mswconv"]["name"],
                    "linkingObjectIdentifier": [
                        (d["input"]["path"], "source")] + [
                        (o["path"], "outcome")
                        for o in d["outputs"] + d["objects"]],
                }
                if event["eventType"] not in EVENT_TYPES:
                    problems.append(f"{manifest}:{number}: event type "
                                    f"{event['eventType']!r}")
    if mapped == 0:
        problems.append("no field was mapped")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
