#!/usr/bin/python3
"""The cost per document of mswreader.convert() beside mswconv -j 1 on the
same small documents (tools/bench.sh runs it on its 2,000 small letters).

    python_convert.py --bin BUILD/bin --data DIR --out DIR [--runs N]

mswconv converts all of them in one process into a directory; convert() is
called once per document in one interpreter, alone (the bytes in memory),
with each output then written to a file as mswconv does, and from 8
threads at once. Medians of the runs, in microseconds per document.
"""
import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import time


def per_document(seconds, count):
    return seconds / count * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, args.bin)
    import mswreader

    files = sorted(os.path.join(args.data, n) for n in os.listdir(args.data))
    mswconv = os.path.join(args.bin, "mswconv")
    print(f"{len(files)} documents, {sum(map(os.path.getsize, files)) >> 10} "
          f"KiB; microseconds per document, median of {args.runs} runs")
    print(f"{'format':>6} {'mswconv -j 1':>13} {'convert()':>10} "
          f"{'+ write':>8} {'8 threads':>10}")
    for to, ext in (("text", "txt"), ("html", "html"), ("odt", "odt")):
        rows = {"mswconv": [], "convert": [], "write": [], "threads": []}
        for _ in range(args.runs):
            out = os.path.join(args.out, "mswconv")
            shutil.rmtree(out, ignore_errors=True)
            started = time.perf_counter()
            subprocess.run([mswconv, "-q", "-j", "1", "-t", to, "-o",
                            out + "/", *files], check=True)
            rows["mswconv"].append(time.perf_counter() - started)

            started = time.perf_counter()
            for f in files:
                mswreader.convert(f, to=to)
            rows["convert"].append(time.perf_counter() - started)

            out = os.path.join(args.out, "module")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            started = time.perf_counter()
            for f in files:
                data = mswreader.convert(f, to=to).data
                stem = os.path.splitext(os.path.basename(f))[0]
                with open(os.path.join(out, f"{stem}.{ext}"), "wb") as w:
                    w.write(data)
            rows["write"].append(time.perf_counter() - started)

            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                started = time.perf_counter()
                list(pool.map(lambda f: mswreader.convert(f, to=to), files))
                rows["threads"].append(time.perf_counter() - started)
        m = {k: per_document(statistics.median(v), len(files))
             for k, v in rows.items()}
        print(f"{to:>6} {m['mswconv']:13.1f} {m['convert']:10.1f} "
              f"{m['write']:8.1f} {m['threads']:10.1f}")


if __name__ == "__main__":
    main()
