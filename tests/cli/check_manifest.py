#!/usr/bin/env python3
"""Checks a mswconv manifest against the files it names.

    check_manifest.py MANIFEST EXPECTED

Run where mswconv ran: the paths in the manifest are as it was given them.
EXPECTED is a JSON object:
    {"count": N,                       every index 0..N-1 exactly once
     "status": {"PATHHEX": "converted" | "partial" | "failed" | "skipped"},
     "format": "odt",                  the options' format
     "agent": "mswreader"}             the agent's name (default "mswconv")
PATHHEX is the hex of an input path's bytes, so that names which are not
UTF-8 are compared byte for byte after os.fsencode. Every digest is
compared with what sha256sum says of the file; every size with os.stat.
Input lines come first; the last line is the run's (record "run"), with the
same run identifier as every input line and counts that match them.
Prints what is wrong and exits 1, or exits 0.
"""
import json
import os
import re
import stat
import subprocess
import sys

STATUSES = {"converted", "partial", "failed", "skipped", "identified"}
EVENTS = {"migration", "format identification"}
ISO = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"
UUID = r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"
EXTENSIONS = {
    ".bmp": "image/bmp",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".gif": "image/gif",
    ".wmf": "application/x-msmetafile",
    ".emf": "image/emf",
    ".ole": "application/x-ole-storage",
    ".bin": "application/octet-stream",
}
problems = []


def problem(text):
    problems.append(text)


def sha256sum(path_bytes):
    out = subprocess.run(["sha256sum", "--", path_bytes], check=True,
                         stdout=subprocess.PIPE).stdout
    # A name with a line end or backslash gets its line escaped, marked by
    # a leading backslash.
    return out.split(b" ", 1)[0].lstrip(b"\\").decode("ascii")


def check_file(where, entry, must_exist=True):
    for key in ("path", "size", "sha256", "mediaType"):
        if key not in entry:
            problem(f"{where}: no {key}")
            return
    if entry["path"] == "-":
        return  # standard output; the test compares it
    path = os.fsencode(entry["path"])
    if not os.path.isfile(path):
        if must_exist:
            problem(f"{where}: {path!r} is not there")
        return
    if entry["size"] != os.stat(path).st_size:
        problem(f"{where}: size {entry['size']}, on disk "
                f"{os.stat(path).st_size}")
    if entry["sha256"] != sha256sum(path):
        problem(f"{where}: sha256 differs from sha256sum")
    if not isinstance(entry["mediaType"], str) or not entry["mediaType"]:
        problem(f"{where}: no media type")


def main():
    manifest, expected = sys.argv[1], json.loads(sys.argv[2])
    with open(manifest, "rb") as f:
        raw = f.read()
    if raw and not raw.endswith(b"\n"):
        problem("the last line has no line end")
    seen = {}
    libraries = {}
    runs = set()
    counts = {}
    run_line = None
    all_lines = raw.splitlines()
    for number, line in enumerate(all_lines, 1):
        where = f"line {number}"
        try:
            d = json.loads(line)
        except ValueError as e:
            problem(f"{where}: not JSON: {e}")
            continue
        if d.get("schema") != "mswreader.manifest" or \
                d.get("schemaVersion") != 2:
            problem(f"{where}: schema {d.get('schema')} "
                    f"{d.get('schemaVersion')}")
        runs.add(d.get("run"))
        if not re.match(UUID, str(d.get("run"))):
            problem(f"{where}: run {d.get('run')!r}")
        if not isinstance(d.get("commandLine"), list) or \
                not d["commandLine"] or "host" not in d:
            problem(f"{where}: no command line or host")
        if d.get("record") == "run":
            if number != len(all_lines):
                problem(f"{where}: a run line before the end")
            run_line = d
            continue
        if d.get("record") != "input":
            problem(f"{where}: record {d.get('record')!r}")
        for key in ("index", "input", "format", "status", "reason",
                    "warnings", "outputs", "objects", "events", "mswconv",
                    "options"):
            if key not in d:
                problem(f"{where}: no {key}")
        if problems:
            break
        counts[d["status"]] = counts.get(d["status"], 0) + 1
        events = d["events"]
        if not events or events[0]["type"] not in EVENTS or \
                events[0]["outcome"] != d["status"]:
            problem(f"{where}: events {events}")
        for e in events:
            if not re.match(ISO, e["start"]) or not re.match(ISO, e["end"]) \
                    or e["end"] < e["start"]:
                problem(f"{where}: event times {e}")
        digests = [e for e in events
                   if e["type"] == "message digest calculation"]
        if bool(digests) != (d["input"]["sha256"] is not None):
            problem(f"{where}: a digest event goes with the input's digest")
        index = d["index"]
        if index in seen:
            problem(f"{where}: index {index} again")
        path = os.fsencode(d["input"]["path"])
        seen[index] = path
        where = f"{where} ({path!r})"
        status = d["status"]
        if status not in STATUSES:
            problem(f"{where}: status {status}")
        want = expected["status"].get(path.hex())
        if want is not None and want != status:
            problem(f"{where}: status {status}, expected {want} "
                    f"({d['reason']})")
        if status != "identified" and \
                (d["reason"] is None) != (status == "converted"):
            problem(f"{where}: reason {d['reason']!r} for {status}")
        f = d["format"]
        if status in ("converted", "partial") and \
                (f is None or f["puid"] != "fmt/233" or
                 f["version"] not in ("3.0", "4.0")):
            problem(f"{where}: format {f!r}")
        i = d["input"]
        if status in ("converted", "partial"):
            check_file(where + " input",
                       dict(i, mediaType="application/vnd.ms-works"))
            if len(d["outputs"]) != 1:
                problem(f"{where}: {len(d['outputs'])} outputs")
        elif status == "skipped":
            # Every regular file a walk skips is hashed; links, FIFOs and
            # devices are not, nor an input whose output was kept.
            if d["reason"] == "output exists":
                if i["sha256"] is not None:
                    problem(f"{where}: a kept input is hashed")
            elif stat.S_ISREG(os.lstat(path).st_mode):
                if i["sha256"] is None:
                    problem(f"{where}: a skipped file has no sha256")
                else:
                    check_file(where + " input",
                               dict(i, mediaType="application/vnd.ms-works"))
            elif i["sha256"] is not None:
                problem(f"{where}: a link or special file is hashed")
            if d["outputs"] or d["objects"]:
                problem(f"{where}: a skipped file wrote something")
        elif d["outputs"]:
            problem(f"{where}: a failed file has an output")
        for o in d["outputs"]:
            check_file(where + " output", o)
        for o in d["objects"]:
            check_file(where + " object", o)
            ext = os.path.splitext(o["path"])[1]
            if EXTENSIONS.get(ext) != o["mediaType"]:
                problem(f"{where}: object {o['path']} is {o['mediaType']}")
        m = d["mswconv"]
        for name in ("reader", "container"):
            lib = m[name]
            libraries.setdefault(lib["path"], lib["sha256"])
            if libraries[lib["path"]] != lib["sha256"]:
                problem(f"{where}: {name} digest differs between lines")
        if not m["version"] or \
                m.get("name") != expected.get("agent", "mswconv"):
            problem(f"{where}: no name or version")
        opts = d["options"]
        if opts.get("format") != expected.get("format", opts.get("format")):
            problem(f"{where}: format {opts.get('format')}")
        for key in ("date", "dateFields", "encoding", "headers", "stream",
                    "salvage", "noClobber"):
            if key not in opts:
                problem(f"{where}: options without {key}")
    if run_line is None:
        problem("no run line at the end")
    else:
        if len(runs) != 1:
            problem(f"run identifiers {runs}")
        if run_line["inputs"] != expected["count"]:
            problem(f"run line: {run_line['inputs']} inputs")
        got = {k: v for k, v in run_line["counts"].items() if v}
        if got != counts:
            problem(f"run line counts {run_line['counts']}, lines {counts}")
        if not (re.match(ISO, run_line["start"]) and
                re.match(ISO, run_line["end"]) and
                run_line["start"] <= run_line["end"]):
            problem(f"run line times {run_line['start']} {run_line['end']}")
    for path, digest in libraries.items():
        if digest != sha256sum(os.fsencode(path)):
            problem(f"{path}: its sha256 differs from sha256sum")
    if sorted(seen) != list(range(expected["count"])):
        problem(f"indexes {sorted(seen)}, expected 0..{expected['count'] - 1}")
    for hexpath in expected["status"]:
        if bytes.fromhex(hexpath) not in seen.values():
            problem(f"no line for {bytes.fromhex(hexpath)!r}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
