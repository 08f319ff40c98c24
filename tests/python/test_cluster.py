"""examples/cluster/ on a real Dask scheduler and two workers on 127.0.0.1,
one of them killed with SIGKILL while it holds tasks: every output equals
mswconv -r's, every input has exactly one manifest line, in input order,
and the manifest is mswconv -r's but for what differs by nature."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import MSWCONV, PREFIX, SITE, SOURCE, make_documents

CHECK_MANIFEST = SOURCE / "tests" / "cli" / "check_manifest.py"

sys.path.insert(0, str(SOURCE / "examples" / "cluster"))
import convert_tree  # noqa: E402

DATE = "2024-03-05"
DOCUMENTS = 400


def start(args, env, log):
    return subprocess.Popen([sys.executable, "-m", *args], env=env,
                            stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.005)


def files_below(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*")
                  if p.is_file())


def test_a_tree_converts_on_dask_with_a_worker_killed(tmp_path):
    from distributed import Client, wait

    tree, out, ref = tmp_path / "tree", tmp_path / "out", tmp_path / "ref"
    make_documents("tree", tree, DOCUMENTS)
    # A file that is not a document takes no name: "notes.html" is free.
    (tree / "notes.txt").write_text("not a document\n")
    shutil.copy(tree / "letter-0000.wps", tree / "notes.wps")
    # Two stems alike in one folder: the later input gets "-2".
    shutil.copy(tree / "1999" / "letter-0003.wps",
                tree / "1999" / "letter-0003.doc")
    # A name that is not UTF-8 comes back byte for byte from the manifest.
    shutil.copy(tree / "letter-0005.wps",
                os.fsdecode(os.fsencode(tree) + b"/caf\xe9.wps"))
    env = dict(os.environ, PYTHONPATH=str(SITE))
    scheduler_file = tmp_path / "scheduler.json"
    log = open(tmp_path / "dask.log", "wb")
    processes = []
    try:
        processes.append(start(
            ["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", "0", "--no-dashboard", "--scheduler-file",
             str(scheduler_file)], env, log))
        wait_for(scheduler_file.exists, 30, "the scheduler")
        for name in ("w0", "w1"):
            processes.append(start(
                ["distributed.cli.dask_worker", "--no-nanny", "--no-dashboard",
                 "--host", "127.0.0.1", "--nthreads", "2", "--name", name,
                 "--death-timeout", "30",
                 "--local-directory", str(tmp_path / name), "--scheduler-file",
                 str(scheduler_file)], env, log))
        victim = processes[1]
        with Client(scheduler_file=str(scheduler_file), timeout=30) as client:
            client.wait_for_workers(2, timeout=30)
            workers = client.scheduler_info()["workers"]
            address = next(a for a, w in workers.items() if w["name"] == "w0")
            planned = convert_tree.submit(client, str(tree), str(out),
                                          "html", DATE)
            futures = planned.futures
            # Killed once it has done some and still holds some.
            held = []

            def victim_busy():
                done = sum(f.done() for f in futures)
                held[:] = client.processing(workers=[address]).get(address, [])
                return done >= 20 and held

            wait_for(victim_busy, 60, "the worker to hold tasks")
            victim.send_signal(signal.SIGKILL)
            victim.wait(timeout=30)
            assert held, "the killed worker held no tasks"
            wait(futures, timeout=120)
            lines = client.gather(futures)
            assert len(client.scheduler_info()["workers"]) == 1
        convert_tree.write_manifest(tmp_path / "run.jsonl",
                                    planned.manifest(lines))
    finally:
        for p in processes:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=30)
        log.close()

    rc = subprocess.run([str(MSWCONV), "-q", "-r", "-t", "html", "--date",
                         DATE, "-o", str(ref), "--manifest",
                         str(tmp_path / "ref.jsonl"), str(tree)]).returncode
    assert rc == 0
    assert files_below(out) == files_below(ref)
    assert "1999/letter-0003-2.html" in files_below(out)
    assert "notes.html" in files_below(out)
    for name in files_below(ref):
        assert (out / name).read_bytes() == (ref / name).read_bytes(), name

    inputs = [path for path, _, _ in convert_tree.walk(str(tree))]
    assert "caf\udce9.html" in files_below(out)
    manifest = [json.loads(l) for l in
                open(tmp_path / "run.jsonl", encoding="utf-8")]
    *manifest, run_line = manifest
    assert [l["index"] for l in manifest] == list(range(len(inputs)))
    assert [l["input"]["path"] for l in manifest] == inputs
    statuses = [l["status"] for l in manifest]
    assert statuses.count("skipped") == 1
    assert statuses.count("converted") == len(inputs) - 1
    # The suite's own checks of a manifest: every field there, digests and
    # sizes as on disk, the run line's counts those of the lines.
    expected = {"count": len(inputs), "format": "html", "agent": "mswreader",
                "status": {os.fsencode(p).hex(): "converted" for p in inputs}}
    expected["status"][os.fsencode(str(tree / "notes.txt")).hex()] = "skipped"
    check = subprocess.run([sys.executable, str(CHECK_MANIFEST),
                            str(tmp_path / "run.jsonl"), json.dumps(expected)],
                           capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr

    # Field for field what mswconv -r records, but for what differs by
    # nature: times, the run's identifier, the command line, the agent, and
    # the outputs' folder (the host is the same: all ran on this machine).
    *want, want_run = map(json.loads, open(tmp_path / "ref.jsonl",
                                           encoding="utf-8"))
    want.sort(key=lambda l: l["index"])
    assert want_run["record"] == "run"
    assert len(want) == len(manifest)
    # The agent is the installed module, with the plug-in it loads.
    lib = PREFIX / "lib" / "mswreader"
    agent = {"name": "mswreader", "version": want_run["mswconv"]["version"],
             **{name: {"path": str(lib / file),
                       "sha256": sha256sum(lib / file)}
                for name, file in (("reader", "libmswreader.so"),
                                   ("container", "libqzolefio.so"))}}
    for got, line in zip(manifest, want):
        assert list(got) == list(line), (got, line)
        for field in ("schema", "schemaVersion", "record", "index", "input",
                      "format", "status", "reason", "objects", "host",
                      "options"):
            assert got[field] == line[field], (field, got, line)
        assert got["run"] == run_line["run"]
        assert got["commandLine"] == run_line["commandLine"]
        assert got["mswconv"] == agent
        assert [w.replace(str(out), str(ref)) for w in got["warnings"]] == \
            line["warnings"]
        assert [(os.path.relpath(o["path"], out), o["size"], o["sha256"],
                 o["mediaType"]) for o in got["outputs"]] == \
            [(os.path.relpath(o["path"], ref), o["size"], o["sha256"],
              o["mediaType"]) for o in line["outputs"]]
        assert [(e["type"], e["outcome"]) for e in got["events"]] == \
            [(e["type"], e["outcome"]) for e in line["events"]]
    assert list(run_line) == list(want_run)
    for field in ("schema", "schemaVersion", "record", "inputs", "counts",
                  "host", "options"):
        assert run_line[field] == want_run[field], field
    assert run_line["mswconv"] == agent
    assert run_line["start"] <= min(l["events"][0]["start"] for l in manifest)
    assert run_line["end"] >= max(l["events"][0]["end"] for l in manifest)


def sha256sum(path):
    return subprocess.run(["sha256sum", str(path)], check=True,
                          capture_output=True,
                          text=True).stdout.split()[0]
