#!/usr/bin/python3
"""Converts a tree of Works documents on a Dask cluster.

    convert_tree.py (--scheduler ADDRESS | --scheduler-file FILE)
                    -o OUT [-t FORMAT] [--date YYYY-MM-DD] [--salvage]
                    [--manifest FILE] TREE

Like ``mswconv -r -o OUT TREE``: each Works document below TREE (found by
its content, never its name) becomes OUT/<same place>/<stem>.<ext>. The
client walks the tree and plans every output name, "-2" suffixes included,
before any task runs (reading the head of each file to tell the Works
documents from the rest), so a task that a lost worker's retry runs again writes
the same name. Each file is one task, run where the scheduler puts it; the
workers need this module's package (mswreader) and must see TREE and OUT by
the same paths. Outputs are written under a temporary name in their own
folder and renamed into place, so nothing half-written ever has an output's
name. The manifest has mswconv's line for each file and its run line,
written once every task is done, in input order; the agent that made each
line is the module on the worker that ran its task.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import socket
import stat
import sys
import tempfile
import uuid

import mswreader

EXTENSIONS = {"text": "txt", "html": "html", "markdown": "md", "odt": "odt",
              "docx": "docx", "json": "json", "pdf": "pdf", "trace": "trace",
              "raw": "raw"}
MEDIA_TYPES = {
    "text": "text/plain; charset=utf-8", "trace": "text/plain; charset=utf-8",
    "html": "text/html; charset=utf-8",
    "markdown": "text/markdown; charset=utf-8",
    "odt": "application/vnd.oasis.opendocument.text",
    "docx": "application/vnd.openxmlformats-officedocument."
            "wordprocessingml.document",
    "json": "application/json", "pdf": "application/pdf",
    "raw": "application/octet-stream"}


def walk(tree, leave_out=None):
    """Regular files below `tree` in mswconv -r's order (name order, depth
    first, links not followed), as (path, folder relative to the tree, why
    it is skipped or None); `leave_out` (the output folder) is not walked."""
    found = []
    skip = os.path.realpath(leave_out) if leave_out else None

    def visit(folder, below):
        try:
            names = sorted(os.listdir(folder), key=os.fsencode)
        except OSError:
            return
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found.append((path, below, "a symbolic link"))
            elif os.path.isdir(path):
                if skip is not None and os.path.realpath(path) == skip:
                    continue  # the outputs are not inputs
                visit(path, os.path.join(below, name) if below else name)
            elif os.path.isfile(path):
                found.append((path, below, None))
            else:
                found.append((path, below, "not a regular file"))

    visit(tree, "")
    return found


def plan(inputs, out, to):
    """The output of each Works document, as mswconv -r names it: its stem,
    or the first free "-2", "-3", ... after it in that folder when an
    earlier document has the stem; with the warning mswconv gives then."""
    taken = {}
    natural = {}
    for i, (path, below, why) in enumerate(inputs):
        if why is None:
            natural.setdefault((below, stem_of(path)), i)
    names, warnings = [], []
    for i, (path, below, why) in enumerate(inputs):
        if why is not None:
            names.append(None)
            warnings.append([])
            continue
        stem = stem_of(path)
        said = []
        if natural[(below, stem)] != i:
            k = 2
            while (below, f"{stem}-{k}") in natural or \
                    (below, f"{stem}-{k}") in taken:
                k += 1
            holder = inputs[natural[(below, stem)]][0]
            said.append(f"written as {output_of(out, below, f'{stem}-{k}', to)}"
                        f" ({output_of(out, below, stem, to)} is the output "
                        f"of {holder})")
            stem = f"{stem}-{k}"
        taken[(below, stem)] = i
        names.append(output_of(out, below, stem, to))
        warnings.append(said)
    return names, warnings


def output_of(out, below, stem, to):
    return os.path.join(out, below, f"{stem}.{EXTENSIONS[to]}")


def stem_of(path):
    name = os.path.basename(path)
    stem, dot, _ = name.rpartition(".")
    return stem if dot and stem else name


def sha256_file(path):
    digest, size = hashlib.sha256(), 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
            size += len(chunk)
    return digest.hexdigest(), size


def write_atomically(path, data):
    """Puts `data` in place under `path` whole, as mswconv does: written
    nameless (O_TMPFILE) where the file system allows, else under a
    temporary name, in the target's own folder, then linked or renamed into
    place. The name holds the old file or the whole new one, never a part,
    and a worker killed while writing leaves no file behind."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    try:
        fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o644)
        nameless = True
    except (AttributeError, OSError):
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=".mswconv-")
        os.fchmod(fd, 0o644)
        nameless = False
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
            if nameless:
                # linkat() through a folder descriptor follows the /proc
                # link to the file (link() would not). Straight to the name
                # when it is free, so there is never a name to leave
                # behind; a retry finds the name taken and goes through a
                # fresh name and a rename, since link() does not replace.
                at = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
                try:
                    source = f"/proc/self/fd/{f.fileno()}"
                    try:
                        os.link(source, os.path.basename(path),
                                dst_dir_fd=at, follow_symlinks=True)
                        return
                    except FileExistsError:
                        pass
                    name = f".mswconv-{os.urandom(8).hex()}"
                    os.link(source, name, dst_dir_fd=at, follow_symlinks=True)
                finally:
                    os.close(at)
                temporary = os.path.join(folder, name)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except (OSError, UnboundLocalError):
            pass
        raise


def now():
    """The time as the manifest's events give it: ISO 8601, UTC, ms."""
    t = datetime.datetime.now(datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond // 1000:03d}Z"


def host_name():
    """The machine's name as mswconv's manifest gives it, None when it
    cannot be learnt."""
    try:
        return socket.gethostname() or None
    except OSError:
        return None


def agent():
    """Who writes a line: this module, with the plug-in and the container
    library it loads here (mswconv's manifest names itself in this place)."""
    return {"name": "mswreader", "version": mswreader.__version__,
            **mswreader.libraries()}


def convert_one(index, path, output, why, said, fmt, options, run,
                command_line):
    """One task: converts one file and puts its output in place; the
    manifest line. Runs again whole when its worker is lost."""
    line = {"schema": "mswreader.manifest", "schemaVersion": 2,
            "record": "input", "run": run, "index": index,
            "input": {"path": path, "size": None, "sha256": None},
            "format": fmt, "status": "skipped", "reason": why, "warnings": [],
            "outputs": [], "objects": []}
    start = now()
    convert_into(line, path, output, why, said, options)
    end = now()
    # As mswconv: the migration, and the digest when one was made; both
    # span the work on the input.
    line["events"] = [{"type": "migration", "start": start, "end": end,
                       "outcome": line["status"]}]
    if line["input"]["sha256"] is not None:
        line["events"].append({"type": "message digest calculation",
                               "start": start, "end": end,
                               "outcome": "success"})
    line.update(commandLine=command_line, host=host_name(), mswconv=agent(),
                options=dict(options))
    return line


def convert_into(line, path, output, why, said, options):
    if why is not None:
        # A skipped file is hashed too when it is a regular one, as mswconv
        # hashes every file it walks; links and FIFOs stay null.
        try:
            if stat.S_ISREG(os.lstat(path).st_mode):
                sha256, size = sha256_file(path)
                line["input"].update(size=size, sha256=sha256)
        except OSError:
            pass
        return
    sha256, size = sha256_file(path)
    line["input"].update(size=size, sha256=sha256)
    try:
        result = mswreader.convert(
            path, to=options["format"], date=options["date"],
            salvage=options["salvage"])
        write_atomically(output, result.data)
    except mswreader.Error as e:
        line.update(status="failed", reason=str(e))
        return
    except OSError as e:
        line.update(status="failed", reason=f"cannot write {output}: "
                    f"{e.strerror}")
        return
    line.update(status=result.status, reason=result.reason,
                warnings=said + result.warnings)
    line["outputs"] = [{
        "path": output, "size": len(result.data),
        "sha256": hashlib.sha256(result.data).hexdigest(),
        "mediaType": MEDIA_TYPES[options["format"]]}]


class Run:
    """A run submitted to the cluster: `futures` (one a file, in input
    order, each giving the file's manifest line) and what the run line
    needs."""

    def __init__(self, futures, run_id, start, command_line, options):
        self.futures = futures
        self.run_id = run_id
        self.start = start
        self.command_line = command_line
        self.options = options

    def manifest(self, lines):
        """The whole manifest: the input lines as the tasks gave them, and
        the run line, ended now, with the client's host and agent."""
        counts = {status: 0 for status in
                  ("converted", "partial", "failed", "skipped")}
        for line in lines:
            counts[line["status"]] += 1
        return list(lines) + [{
            "schema": "mswreader.manifest", "schemaVersion": 2,
            "record": "run", "run": self.run_id, "start": self.start,
            "end": now(), "inputs": len(lines), "counts": counts,
            "commandLine": self.command_line, "host": host_name(),
            "mswconv": agent(), "options": dict(self.options)}]


def run(client, tree, out, to="text", date=None, salvage=False,
        command_line=None):
    """Converts `tree` into `out` on `client`'s cluster; the manifest lines
    in input order, the run line last. The futures are submitted first so
    that a caller can watch them (see `submit`)."""
    planned = submit(client, tree, out, to, date, salvage, command_line)
    return planned.manifest(client.gather(planned.futures))


def submit(client, tree, out, to="text", date=None, salvage=False,
           command_line=None):
    """Walks `tree`, plans the outputs and submits one task a file; the
    `Run`. `command_line` is what the manifest records (by default this
    process's, sys.argv)."""
    start = now()  # before the walk, as mswconv's run begins
    if __name__ != "__main__":
        # Imported: the tasks go to the workers by value, as they do when
        # this file runs as a script, so the workers need only mswreader.
        import cloudpickle
        cloudpickle.register_pickle_by_value(sys.modules[__name__])
    if date is None:
        # One date for the whole run, fixed on the client.
        date = mswreader.conversion_date()
    if command_line is None:
        command_line = list(sys.argv)
    options = {"format": to, "date": date, "dateFields": "fixed",
               "encoding": "WINDOWS-1252", "headers": False, "stream": "main",
               "salvage": salvage, "noClobber": False}
    # One identifier for the run, on every line, as mswconv gives it.
    run_id = "urn:uuid:" + str(uuid.uuid4())
    # Which files are Works documents decides the names, so the client
    # looks at the head of each (as mswconv -r does), says why the rest are
    # skipped, and takes the registry's record of each from that look.
    inputs, formats = [], []
    for path, below, why in walk(tree, out):
        probed = mswreader.probe(path) if why is None else \
            {"reason": why, "format": None}
        inputs.append((path, below, probed["reason"]))
        formats.append(probed["format"])
    outputs, warnings = plan(inputs, out, to)
    # pure=False: each file is one task of its own, keyed by its index, and
    # a retry reruns that same task.
    futures = [client.submit(convert_one, i, path, outputs[i], why,
                             warnings[i], formats[i], options, run_id,
                             command_line,
                             key=f"mswconv-{i}", pure=False, retries=0)
               for i, (path, _, why) in enumerate(inputs)]
    return Run(futures, run_id, start, command_line, options)


# What mswconv escapes besides JSON's own: DEL and the C1 controls, which
# are harmless to JSON but not to a terminal showing the line.
_CONTROLS = re.compile("[\x7f-\x9f]")


def manifest_bytes(lines):
    """The lines as mswconv writes them: UTF-8, one object a line; a byte of
    a name that is not UTF-8 (the lone surrogate U+DCNN that os.fsdecode
    gives) as the escape \\udcNN, so os.fsencode gives the name back."""
    text = "".join(_CONTROLS.sub(lambda m: f"\\u{ord(m.group()):04x}",
                                 json.dumps(l, ensure_ascii=False,
                                            separators=(",", ":"))) + "\n"
                   for l in lines)
    # A lone surrogate cannot be UTF-8; backslashreplace writes it as the
    # JSON escape \udcNN (it occurs only inside strings).
    return text.encode("utf-8", "backslashreplace")


def write_manifest(path, lines):
    write_atomically(path, manifest_bytes(lines))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the scheduler, e.g. tcp://head:8786")
    where.add_argument("--scheduler-file", metavar="FILE",
                       help="the file dask scheduler --scheduler-file wrote")
    parser.add_argument("-o", "--output", required=True, metavar="OUT")
    parser.add_argument("-t", "--to", default="text", choices=EXTENSIONS)
    parser.add_argument("--date", metavar="YYYY-MM-DD")
    parser.add_argument("--salvage", action="store_true")
    parser.add_argument("--manifest", metavar="FILE")
    parser.add_argument("tree")
    args = parser.parse_args(argv)

    from distributed import Client
    command_line = [sys.argv[0]] + list(sys.argv[1:] if argv is None else argv)
    with Client(args.scheduler, scheduler_file=args.scheduler_file) as client:
        lines = run(client, args.tree, args.output, args.to, args.date,
                    args.salvage, command_line)
    if args.manifest:
        write_manifest(args.manifest, lines)
    counts = lines[-1]["counts"]
    failed, partial = counts["failed"], counts["partial"]
    for l in lines[:-1]:
        if l["status"] in ("failed", "partial"):
            print(f"{sys.argv[0]}: {l['input']['path']}: {l['reason']}",
                  file=sys.stderr)
    return 1 if failed else 3 if partial else 0


if __name__ == "__main__":
    sys.exit(main())
