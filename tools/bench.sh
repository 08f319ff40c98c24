#!/usr/bin/env bash
# Benchmarks, printed as one table: the reader in process (bench_reader), the
# container (bench_container), and whole runs of mswconv (bench_process) on
# a 64 MiB document and on a batch of 10,000 small ones with -j, each as
# throughput and as a ratio to cat of the same bytes. Then the batch under
# load: a tenth of it damaged, every good document converted, every bad one
# reported, no partial file left, peak memory at 1,000 and 10,000 documents
# (/usr/bin/time -v). Then the office packages: -t odt and -t docx of the
# 64 MiB document against -t text plus 1.2 times zlib alone deflating the
# same parts (bench_package), and their peak memory against 64 MiB plus 4
# times the input, and each against -t html (within twice it, deflated on
# the idle cores). Last, one paragraph of 4 MiB of date fields in every
# format, whose peak memory must stay within 64 MiB plus 4 times the input.
#
#   MSW_BENCH_BUILD_DIR  build directory (default: build-bench, Release)
#   MSW_BENCH_JOBS       mswconv -j for the batch (default: the CPU count)
#   MSW_BENCH_QUICK=1    shorter timing runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MSW_BENCH_BUILD_DIR:-$root/build-bench}
cpus=$(nproc 2>/dev/null || echo 2)
jobs=${MSW_BENCH_JOBS:-$cpus}
data=$build/bench-data
out=$build/bench-out
results=$build/bench-results
min_time=1
[ "${MSW_BENCH_QUICK:-0}" = 1 ] && min_time=0.2

for tool in python3 /usr/bin/time cat; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "bench: $tool is needed" >&2
    exit 1
  }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMSW_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$cpus" --target bench_reader bench_container \
      bench_process bench_package mswconv
bin=$build/bin
rm -rf "$out" "$results"
mkdir -p "$out" "$results"

# The documents, made again when the generator changed.
if [ ! -f "$data/stamp" ] || [ "$bin/bench_process" -nt "$data/stamp" ]; then
  echo "bench: generating documents in $data"
  rm -rf "$data"
  "$bin/bench_process" generate "$data"
  touch "$data/stamp"
fi

echo "bench: reader"
"$bin/bench_reader" --benchmark_min_time="$min_time" \
  --benchmark_out="$results/reader.json" --benchmark_out_format=json \
  >"$results/reader.log" 2>&1
echo "bench: container"
"$bin/bench_container" --benchmark_min_time="$min_time" \
  --benchmark_out="$results/container.json" --benchmark_out_format=json \
  >"$results/container.log" 2>&1
echo "bench: whole processes (-j $jobs)"
"$bin/bench_process" --mswconv="$bin/mswconv" --data="$data" \
  --out="$out/timed" --jobs="$jobs" \
  --benchmark_out="$results/process.json" --benchmark_out_format=json \
  >"$results/process.log" 2>&1

# The packages: medians of interleaved runs, since a shared machine's load
# moves between them. The aims print a line each; they fail nothing.
echo "bench: office packages against zlib alone"
repetitions=5
[ "${MSW_BENCH_QUICK:-0}" = 1 ] && repetitions=3
"$bin/bench_package" --mswconv="$bin/mswconv" --input="$data/large.wps" \
  --out="$out/package" --benchmark_min_time="$min_time" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/package.json" --benchmark_out_format=json \
  >"$results/package.log" 2>&1
: >"$results/package-memory.txt"
for format in odt docx; do
  /usr/bin/time -f %M -o "$results/package-$format.rss" "$bin/mswconv" -q \
    -t "$format" --date 2001-02-03 -o "$out/package/memory.$format" \
    "$data/large.wps" 2>"$results/package-$format.err" || {
    echo "bench: -t $format failed on large.wps" >&2
    exit 1
  }
  echo "$format $(tail -n 1 "$results/package-$format.rss")" \
    >>"$results/package-memory.txt"
done
python3 - "$results" "$(wc -c <"$data/large.wps")" <<'EOF'
import json, os, sys

results, input_bytes = sys.argv[1], int(sys.argv[2])
with open(os.path.join(results, "package.json")) as f:
    runs = json.load(f)["benchmarks"]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
median, cpu = {}, {}
for b in runs:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].split("/")[0]
        unit = scale[b.get("time_unit", "ns")]
        median[name] = b["real_time"] * unit
        # Processor time: the child's for a process, the bench's own for
        # deflate in process.
        cpu[name] = b.get("child_cpu_ms", b["cpu_time"] * unit)
for label, t in (("real time", median), ("processor time", cpu)):
    text = t["BM_mswconv_text"]
    print()
    print(f"{label}, -t text on the 64 MiB document: {text:.0f} ms "
          f"(medians of {runs[0].get('repetitions', 1)} runs)")
    for fmt in ("odt", "docx"):
        figure = t[f"BM_mswconv_{fmt}"]
        deflate = t[f"BM_deflate_{fmt}"]
        bound = text + 1.2 * deflate
        verdict = "PASS" if figure <= bound else "MISS"
        print(f"-t {fmt:4} {figure:7.0f} ms, bound {bound:7.0f} ms "
              f"(text + 1.2 x zlib {deflate:.0f} ms), "
              f"ratio {figure / bound:.2f}  {verdict}")
    # The packages deflate on the idle cores: within twice -t html.
    html = t["BM_mswconv_html"]
    for fmt in ("odt", "docx"):
        figure = t[f"BM_mswconv_{fmt}"]
        verdict = "PASS" if figure <= 2 * html else "MISS"
        print(f"-t {fmt:4} {figure:7.0f} ms against -t html {html:7.0f} ms: "
              f"x {figure / html:.2f} (aim <= 2.00)  {verdict}")
print()
limit = 64 * 1024 + 4 * input_bytes / 1024  # KiB
with open(os.path.join(results, "package-memory.txt")) as f:
    for line in f:
        fmt, rss = line.split()
        rss = int(rss)
        verdict = "PASS" if rss <= limit else "MISS"
        print(f"peak RSS -t {fmt:4} {rss / 1024:7.1f} MiB, bound "
              f"{limit / 1024:.1f} MiB (64 MiB + 4 x the input), "
              f"ratio {rss / limit:.2f}  {verdict}")
EOF

# Runs a command under /usr/bin/time -v: its exit status in $status, its
# peak memory in KiB in $rss, its standard error in LOG.
timed_run() {  # log, command...
  local log=$1
  shift
  status=0
  /usr/bin/time -v -o "$log.time" "$@" >/dev/null 2>"$log" || status=$?
  rss=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$log.time")
}

echo "bench: under load"
batch=("$data"/batch/*.wps)
damaged="$data/batch/damaged.txt"
timed_run "$results/large.err" "$bin/mswconv" -q -o "$out/large.txt" \
  "$data/large.wps"
[ "$status" -eq 0 ] || { echo "bench: large.wps failed" >&2; exit 1; }
rss_large=$rss

# One document in each format: its peak memory against the bound.
: >"$results/fields.txt"
fields_size=$(stat -c %s "$data/fields.wps")
for format in text html markdown json odt docx; do
  timed_run "$results/fields-$format.err" "$bin/mswconv" -q -t "$format" \
    -o "$out/fields.$format" "$data/fields.wps"
  [ "$status" -eq 0 ] || { echo "bench: fields.wps failed in $format" >&2; exit 1; }
  echo "$format $rss" >>"$results/fields.txt"
done

# A batch: converted, reported and left-over counts against what it holds.
load_check() {  # count
  local n=$1 dir=$out/load-$1
  local files=("${batch[@]:0:$n}")
  timed_run "$results/load-$n.err" "$bin/mswconv" -q -j "$jobs" -o "$dir" \
    "${files[@]}"
  local bad good converted reported stray written
  bad=$(printf '%s\n' "${files[@]##*/}" | grep -cxF -f "$damaged" || true)
  good=$((n - bad))
  converted=$(find "$dir" -maxdepth 1 -type f -name '*.txt' | wc -l)
  reported=$(grep -c '^mswconv: .*\.wps: ' "$results/load-$n.err" || true)
  # Anything but a .txt of a good document is a partial or stray file.
  stray=$(find "$dir" -mindepth 1 ! -name '*.txt' | wc -l)
  # Nor may a damaged document leave an output behind.
  written=0
  while read -r name; do
    [ -e "$dir/${name%.wps}.txt" ] && written=$((written + 1))
  done < <(printf '%s\n' "${files[@]##*/}" | grep -xF -f "$damaged" || true)
  echo "$n $good $converted $bad $reported $stray $written $status $rss" \
    >>"$results/load.txt"
}
: >"$results/load.txt"
load_check 1000
load_check 10000

# ---------------------------------------------------------------------------
# PDF, where the build has it: one mswconv -j 1 -t pdf over a batch of small
# documents against one office-suite process printing our ODTs of the same
# batch (aim: 50 times faster per document); the 64 MiB document's peak
# memory against 64 MiB plus 4 times the input, and its time per page; one
# small document's whole process beside -t odt. The suite is only ever
# given our packages.
if "$bin/mswconv" -q -t pdf -o "$out/probe.pdf" "$root/examples/letter.wps" \
     2>/dev/null; then
  echo "bench: PDF"
  pdf=$out/pdf
  rm -rf "$pdf"
  mkdir -p "$pdf/odt" "$pdf/pdf" "$pdf/office"
  pdf_docs=("$data"/small/*.wps)
  pdf_docs=("${pdf_docs[@]:0:${MSW_BENCH_PDF_BATCH:-200}}")
  "$bin/mswconv" -q -j "$jobs" -t odt --date 2001-02-03 -o "$pdf/odt/" \
    "${pdf_docs[@]}"
  now() { date +%s%N; }
  t0=$(now)
  "$bin/mswconv" -q -j 1 -t pdf --date 2001-02-03 -o "$pdf/pdf/" \
    "${pdf_docs[@]}"
  t1=$(now)
  office_ns=0
  if command -v soffice >/dev/null 2>&1; then
    profile="-env:UserInstallation=file://$pdf/profile"
    # A first run makes the suite's profile, which no later run pays for.
    soffice --headless --norestore "$profile" --convert-to pdf --outdir \
      "$pdf/warm" "$pdf/odt/$(basename "${pdf_docs[0]}" .wps).odt" \
      >/dev/null 2>&1 || true
    t2=$(now)
    soffice --headless --norestore "$profile" --convert-to pdf --outdir \
      "$pdf/office" "$pdf/odt"/*.odt >/dev/null 2>&1 || true
    t3=$(now)
    office_ns=$((t3 - t2))
  fi
  timed_run "$results/large-pdf.err" "$bin/mswconv" -q -t pdf \
    --date 2001-02-03 -o "$pdf/large.pdf" "$data/large.wps"
  large_pdf_status=$status
  large_pdf_rss=$rss
  large_pdf_seconds=$(awk '/Elapsed \(wall clock\)/ { n = split($NF, t, ":")
    s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' \
    "$results/large-pdf.err.time")
  large_pdf_pages=$(pdfinfo "$pdf/large.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  small=${pdf_docs[0]}
  python3 - "$bin/mswconv" "$small" "$pdf" "${#pdf_docs[@]}" \
    "$((t1 - t0))" "$office_ns" "$(ls "$pdf/office" | wc -l)" \
    "$large_pdf_status" "$large_pdf_rss" "${large_pdf_seconds:-0}" \
    "${large_pdf_pages:-0}" "$(wc -c <"$data/large.wps")" <<'PY'
import statistics, subprocess, sys, time
(mswconv, small, pdf, n, ours_ns, office_ns, office_out, large_status,
 large_rss, large_s, large_pages, large_bytes) = sys.argv[1:]
n, ours_ns, office_ns = int(n), int(ours_ns), int(office_ns)
print()
ours = ours_ns / n / 1e6
print(f"PDF of {n} small documents, one mswconv -j 1 -t pdf: {ours:.1f} ms "
      "per document")
if office_ns:
    office = office_ns / n / 1e6
    verdict = "PASS" if office >= 50 * ours else "MISS"
    print(f"the office suite printing our ODTs of them in one process: "
          f"{office:.1f} ms per document ({office_out} PDFs); "
          f"ratio {office / ours:.0f}x (aim 50x)  {verdict}")
else:
    print("the office suite is not installed: no comparison")
def median_ms(args):
    times = []
    for _ in range(15):
        t = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - t) * 1e3)
    return statistics.median(times)
for fmt in ("odt", "pdf"):
    ms = median_ms([mswconv, "-q", "-t", fmt, "--date", "2001-02-03", "-o",
                    f"{pdf}/one.{fmt}", small])
    print(f"one small document, whole process, -t {fmt}: {ms:.1f} ms")
limit = 64 * 1024 + 4 * int(large_bytes) / 1024
rss, pages, seconds = int(large_rss), int(large_pages), float(large_s)
verdict = "PASS" if rss <= limit else "MISS"
print(f"the 64 MiB document as PDF: exit {large_status}, {pages} pages in "
      f"{seconds:.0f} s ({seconds * 1e3 / max(pages, 1):.1f} ms a page), "
      f"peak RSS {rss / 1024:.1f} MiB, bound {limit / 1024:.1f} MiB  {verdict}")
PY
else
  echo "bench: no PDF output in this build: its figures are left out"
fi

# ---------------------------------------------------------------------------
# The speed aims, each with its figures side by side and its ratio: the
# whole process against the reader alone in process (bench_host) on the
# plain and the many-runs document, with peak memory; the host's text path
# against memcpy; what the host adds to the reader; batches of 2,000 small
# documents with -j 1 and -j C; one small document against cat; and text
# near a copy: -t text, -t html and -t markdown of each 64 MiB document
# against cat of it, with peak memory against the figures before the
# streamed path. Medians of interleaved repetitions, since a shared
# machine's load moves between them. The aims print PASS or MISS; they fail
# nothing.
echo "bench: speed aims"
cmake --build "$build" -j "$cpus" --target bench_host >/dev/null
aim_cores=$((cpus < 8 ? cpus : 8))
aim_fs=$(stat -f -c %T "$out")
# The same batch on tmpfs, where creating a file is not held up by the
# disk's own bookkeeping; left out when there is none.
aim_tmpfs=""
aim_tmpfs_arg=()
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ] &&
   [ -w /dev/shm ]; then
  aim_tmpfs=$(mktemp -d /dev/shm/mswbench.XXXXXX)
  trap 'rm -rf "$aim_tmpfs"' EXIT
  aim_tmpfs_arg=(--tmpfs="$aim_tmpfs")
fi
aim_reps=5
[ "${MSW_BENCH_QUICK:-0}" = 1 ] && aim_reps=3
"$bin/bench_host" --data="$data" --benchmark_min_time="$min_time" \
  --benchmark_repetitions="$aim_reps" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/aims-host.json" --benchmark_out_format=json \
  >"$results/aims-host.log" 2>&1
"$bin/bench_process" --mswconv="$bin/mswconv" --data="$data" \
  --out="$out/aims" --cores="$aim_cores" "${aim_tmpfs_arg[@]}" \
  --benchmark_filter='^BM_aim_' \
  --benchmark_min_time="$min_time" --benchmark_repetitions="$aim_reps" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/aims-process.json" --benchmark_out_format=json \
  >"$results/aims-process.log" 2>&1
: >"$results/aims-rss.txt"
# Peak memory of each large document in each streamed format, five runs
# each (one run's figure moves by a few per cent).
for doc in large plain manyruns; do
  for format in text html markdown; do
    for run in 1 2 3 4 5; do
      /usr/bin/time -f %M -o "$results/aims-rss.time" "$bin/mswconv" -q \
        -t "$format" -o "$out/aims/rss.$format" "$data/$doc.wps" \
        2>"$results/aims-rss.err" || {
        echo "bench: -t $format failed on $doc.wps" >&2
        exit 1
      }
      echo "$doc $format $(tail -n 1 "$results/aims-rss.time")" \
        >>"$results/aims-rss.txt"
    done
  done
done
python3 - "$results" "$aim_cores" "$aim_fs" <<'EOF'
import json, os, statistics, sys

results, cores, fs_type = sys.argv[1], int(sys.argv[2]), sys.argv[3]
places = (("dir", f"a new directory ({fs_type})"),
          ("again", f"the same again ({fs_type})"),
          ("tmpfs", "a new directory (tmpfs)"),
          ("stdout", "standard output"))
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def medians(name):
    with open(os.path.join(results, name)) as f:
        runs = json.load(f)["benchmarks"]
    out = {}
    for b in runs:
        if b.get("aggregate_name") != "median":
            continue
        # "BM_x/doc/min_time:0.200/real_time": the name without the settings.
        parts = [p for p in b["run_name"].split("/")
                 if p != "real_time" and ":" not in p]
        out["/".join(parts)] = b["real_time"] * scale[b.get("time_unit", "ns")]
    return out

host = medians("aims-host.json")
proc = medians("aims-process.json")

def line(aim, what, a_name, a, b_name, b, ratio, bound, higher=False):
    ok = ratio >= bound if higher else ratio <= bound
    sign = ">=" if higher else "<="
    print(f"{aim:2} {what:34} {a_name} {a:9.2f} ms, {b_name} {b:9.2f} ms: "
          f"x {ratio:6.2f} (aim {sign} {bound:.2f})  "
          f"{'PASS' if ok else 'MISS'}")

print()
print("speed aims (medians, ms)")
print("-" * 100)
for doc in ("plain", "manyruns"):
    for fmt, bound in (("text", 1.5), ("html", 2.5)):
        whole = proc[f"BM_aim_whole_{fmt}/{doc}"]
        reader = host[f"BM_reader_{fmt}/{doc}"]
        line(1, f"-t {fmt} {doc}, whole/reader", "whole", whole,
             "reader", reader, whole / reader, bound)
rss = {}
with open(os.path.join(results, "aims-rss.txt")) as f:
    for entry in f:
        doc, fmt, kib = entry.split()
        rss.setdefault((doc, fmt), []).append(int(kib) / 1024)
rss = {k: statistics.median(v) for k, v in rss.items()}
for (doc, fmt), mib in rss.items():
    if doc == "large" or fmt == "markdown":
        continue
    print(f" 1 peak RSS -t {fmt} {doc:8} {mib:7.1f} MiB (aim <= 32 MiB)  "
          f"{'PASS' if mib <= 32 else 'MISS'}")
for case, yard in (("split_text_ascii", "memcpy_ascii"),
                   ("split_text_1252", "memcpy_1252"),
                   ("html_escape_ascii", "memcpy_ascii"),
                   ("html_escape_utf8", "memcpy_utf8")):
    a, b = host[f"BM_{case}"], host[f"BM_{yard}"]
    line(2, case, "host", a, "memcpy", b, a / b, 3.0)
for doc in ("manyruns", "plain"):
    for fmt in ("text", "html"):
        whole = host[f"BM_host_{fmt}/{doc}"]
        reader = host[f"BM_reader_{fmt}/{doc}"]
        added = whole - reader
        line(3, f"-t {fmt} {doc}, host added/reader", "added", added,
             "reader", reader, added / reader, 1.0)
print(f" 4 C = {cores} (nproc, at most 8), output file system {fs_type}")
for where, label in places:
    one = proc.get(f"BM_aim_batch_{where}/j1")
    if one is None:
        print(f" 4 2,000 small to {label}: no such file system here")
        continue
    many = proc.get(f"BM_aim_batch_{where}/j{cores}", one)
    print(f" 4 2,000 small to {label}, -j 1 / -j {cores}:")
    line(4, "", "-j 1", one, f"-j {cores}", many, one / many, 0.6 * cores,
         higher=True)
small, cat = proc["BM_aim_small_mswconv"], proc["BM_aim_small_cat"]
line(5, "one small document, mswconv/cat", "mswconv", small, "cat", cat,
     small / cat, 2.0)

# Text near a copy: each large document as text within 1.8 times cat of
# it, as HTML and Markdown within 3 times, and peak memory within 5 % of
# what it was before the streamed path (medians of five runs each, on the
# machine these benchmarks were first run on: a figure from another machine
# compares only roughly).
before_mib = {
    ("large", "text"): 5.41, ("large", "html"): 5.32,
    ("large", "markdown"): 5.19, ("plain", "text"): 4.95,
    ("plain", "html"): 5.05, ("plain", "markdown"): 4.95,
    ("manyruns", "text"): 5.33, ("manyruns", "html"): 5.32,
    ("manyruns", "markdown"): 5.26,
}
print()
print("text near a copy: the 64 MiB documents against cat of them "
      "(medians, ms)")
print("-" * 100)
for doc in ("large", "plain", "manyruns"):
    cat = proc[f"BM_aim_cat/{doc}"]
    for fmt, bound in (("text", 1.8), ("html", 3.0), ("markdown", 3.0)):
        whole = proc[f"BM_aim_whole_{fmt}/{doc}"]
        line("T", f"-t {fmt} {doc}, mswconv/cat", "mswconv", whole, "cat",
             cat, whole / cat, bound)
for doc in ("large", "plain", "manyruns"):
    for fmt in ("text", "html", "markdown"):
        mib, before = rss[(doc, fmt)], before_mib[(doc, fmt)]
        ok = mib <= 1.05 * before
        print(f"T  peak RSS -t {fmt:8} {doc:8} {mib:5.2f} MiB, before "
              f"{before:5.2f} MiB: x {mib / before:5.3f} (aim <= 1.050)  "
              f"{'PASS' if ok else 'MISS'}")
EOF

# The Python module's convert() beside mswconv -j 1, when it can be built.
if cmake --build "$build" -j "$cpus" --target msw_python >/dev/null 2>&1; then
  echo "bench: the Python module's convert() beside mswconv -j 1"
  mkdir -p "$out/python"
  /usr/bin/python3 "$root/bench/python_convert.py" --bin "$bin" \
    --data "$data/small" --out "$out/python" | tee "$results/python.txt"
fi

python3 - "$results" "$rss_large" "$fields_size" <<'EOF'
import json, sys, os

results, rss_large, fields_size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def load(name):
    with open(os.path.join(results, name)) as f:
        return json.load(f)["benchmarks"]

def mbs(b):
    v = b.get("bytes_per_second")
    return f"{v / 1e6:10.1f}" if v else " " * 10

def ms(b):
    t = b["real_time"]
    unit = b.get("time_unit", "ns")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    return t * scale

rows = []
for b in load("reader.json") + load("container.json"):
    if b.get("run_type") == "aggregate":
        continue
    extra = []
    for key in ("x_memcpy", "ratio", "out_per_in"):
        if key in b:
            extra.append(f"{key} {b[key]:.2f}")
    rows.append((b["name"], f"{ms(b):10.2f}", mbs(b), "  ".join(extra)))

# Names carry the run's settings ("BM_large_cat/min_time:1.000/real_time").
proc = {b["name"].split("/")[0]: b for b in load("process.json")}
for case, label in (("large", "mswconv, one 64 MiB document"),
                    ("batch", "mswconv, 10,000 small documents")):
    m = proc.get(f"BM_{case}_mswconv")
    c = proc.get(f"BM_{case}_cat")
    if not m or not c:
        continue
    notes = f"x cat {ms(m) / ms(c):.1f}"
    if case == "batch":
        notes += f"  ({m.get('documents_per_second', 0):,.0f} documents/s)"
    rows.append((label, f"{ms(m):10.2f}", mbs(m), notes))
    rows.append((f"cat, the same bytes", f"{ms(c):10.2f}", mbs(c), ""))

print()
print(f"{'benchmark':42} {'ms':>10} {'MB/s':>10}  notes")
print("-" * 90)
for name, t, rate, notes in rows:
    print(f"{name:42} {t} {rate}  {notes}")

print()
print(f"peak RSS, mswconv on the 64 MiB document: {rss_large / 1024:.1f} MiB")
ok = True
with open(os.path.join(results, "load.txt")) as f:
    loads = [list(map(int, line.split())) for line in f if line.strip()]
print()
print(f"{'batch':>7} {'good':>6} {'converted':>9} {'bad':>5} {'reported':>8} "
      f"{'partial':>7} {'exit':>4} {'peak RSS MiB':>12}")
for n, good, conv, bad, rep, stray, written, status, rss in loads:
    print(f"{n:7} {good:6} {conv:9} {bad:5} {rep:8} {stray + written:7} "
          f"{status:4} {rss / 1024:12.1f}")
    if (conv != good or rep != bad or stray or written or
            status != (1 if bad else 0)):
        ok = False
if len(loads) == 2:
    print(f"memory from 1,000 to 10,000 documents: x {loads[1][8] / loads[0][8]:.2f}")
bound = 64 + 4 * fields_size / 2**20
print()
print(f"one paragraph of date fields ({fields_size / 2**20:.1f} MiB): "
      f"peak RSS against {bound:.1f} MiB")
with open(os.path.join(results, "fields.txt")) as f:
    for line in f:
        fmt, rss = line.split()
        mib = int(rss) / 1024
        within = mib <= bound
        print(f"{fmt:>9} {mib:8.1f} MiB  {'within' if within else 'OVER'}")
        ok = ok and within
if not ok:
    print("bench: the batch under load or the memory bound went wrong "
          "(see the tables)")
    sys.exit(1)
EOF
