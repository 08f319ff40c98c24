"""The installed mswreader module against mswconv: the same bytes, records,
reasons and warnings, from paths, bytes and file objects, from many threads;
and what only a module has: streamed reading, interrupts, memory."""
import _thread
import io
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import threading
import time

import pytest

from conftest import MSWCONV, PREFIX, SOURCE, make_documents

import mswreader

DATE = "2024-03-05"
PDF = os.environ.get("MSW_PDF_BUILT") == "1"
FORMATS = ["text", "html", "markdown", "odt", "docx", "json", "trace",
           "raw"] + (["pdf"] if PDF else [])
needs_pdf = pytest.mark.skipif(not PDF, reason="PDF output is not built")


def mswconv(*args, stdin=None):
    run = subprocess.run([str(MSWCONV), *map(str, args)], input=stdin,
                         capture_output=True)
    return run.returncode, run.stdout, run.stderr.decode("utf-8",
                                                         "surrogateescape")


def reason_of(stderr, path):
    """mswconv's reason for `path`, from its one failure line."""
    prefix = f"mswconv: {path}: "
    lines = [l for l in stderr.splitlines() if l.startswith(prefix)]
    assert len(lines) == 1, stderr
    return lines[0][len(prefix):]


@pytest.fixture(scope="session")
def docs(tmp_path_factory):
    """The examples, letters of both versions, damaged copies and files that
    are not Works documents."""
    root = tmp_path_factory.mktemp("docs")
    for name in ("letter.wps", "letter-works3.wps", "picture.wps"):
        shutil.copy(SOURCE / "examples" / name, root / name)
    make_documents("tree", root / "tree", 6)
    letter = (root / "letter.wps").read_bytes()
    (root / "cut.wps").write_bytes(letter[:len(letter) * 3 // 4])
    (root / "notes.txt").write_bytes(b"just some notes\n" * 20)
    (root / "short.wps").write_bytes(b"\xd0\xcf\x11")
    (root / "folder.wps").mkdir()
    make_documents("large", root / "large.wps", 24)
    make_documents("large", root / "medium.wps", 2)
    make_documents("object", root / "object.wps", 1)
    make_documents("thai", root / "thai.wps", 1)
    return root


def works(docs):
    return sorted([docs / "letter.wps", docs / "letter-works3.wps",
                   docs / "picture.wps"] + list((docs / "tree").rglob("*.wps")))


def test_the_module_comes_from_the_installed_prefix():
    here = pathlib.Path(mswreader.__file__).resolve()
    assert PREFIX.resolve() in here.parents
    assert pathlib.Path(mswreader.default_reader()) == \
        PREFIX / "lib" / "mswreader" / "libmswreader.so"


OPTIONS = [
    ({}, []),
    ({"headers": True}, ["--headers"]),
    ({"encoding": "CP850"}, ["--encoding", "CP850"]),
]


@pytest.mark.parametrize("to", FORMATS)
def test_convert_gives_mswconvs_bytes_for_every_format(docs, to):
    for path in works(docs):
        for kwargs, args in OPTIONS:
            rc, want, err = mswconv("-q", "-t", to, "--date", DATE, *args,
                                    path)
            assert rc == 0, err
            got = mswreader.convert(path, to=to, date=DATE, **kwargs)
            assert got.data == want, (path, to, kwargs)
            assert got.status == "converted" and got.reason is None
        # Bytes and file objects are standard input to mswconv.
        rc, want, err = mswconv("-q", "-t", to, "--date", DATE, "-",
                                stdin=path.read_bytes())
        assert mswreader.convert(path.read_bytes(), to=to,
                                 date=DATE).data == want
        with open(path, "rb") as f:
            assert mswreader.convert(f, to=to, date=DATE).data == want
        assert mswreader.convert(io.BytesIO(path.read_bytes()), to=to,
                                 date=DATE).data == want


def test_objects_are_the_data_mswconv_extracts(docs, tmp_path):
    rc, _, err = mswconv("-q", "--extract-objects", tmp_path, "-o",
                         tmp_path / "out.txt", docs / "picture.wps")
    assert rc == 0, err
    result = mswreader.convert(docs / "picture.wps")
    extracted = sorted(p for p in tmp_path.iterdir() if p.name != "out.txt")
    assert [(o.index, o.data) for o in result.objects] == \
        [(int(p.stem.split("-")[1]), p.read_bytes()) for p in extracted]
    assert [o.media_type for o in result.objects] == ["image/bmp"]
    assert mswreader.convert(docs / "letter.wps").objects == []


@pytest.mark.parametrize("to", ["html", pytest.param("pdf", marks=needs_pdf)])
def test_a_salvaged_document_is_partial_with_mswconvs_warning(docs, to):
    path = docs / "cut.wps"
    rc, want, err = mswconv("-t", to, "--date", DATE, "--salvage", path)
    assert rc == 3
    result = mswreader.convert(path, to=to, date=DATE, salvage=True)
    assert result.data == want
    assert result.status == "partial"
    warning = reason_of(err, path)
    assert warning.startswith("warning: converted in part: ")
    assert result.warnings[0] == warning[len("warning: "):]
    assert result.reason == warning[len("warning: converted in part: "):]


def test_failures_raise_the_modules_exceptions_with_mswconvs_reasons(docs):
    cases = [
        ("notes.txt", mswreader.NotWorksDocument),
        ("short.wps", mswreader.NotWorksDocument),
        ("cut.wps", mswreader.DamagedDocument),
        ("folder.wps", mswreader.UnreadableInput),
        ("missing.wps", mswreader.UnreadableInput),
    ]
    for name, error in cases:
        path = docs / name
        rc, _, err = mswconv("-t", "text", path)
        assert rc == 1
        for call in (lambda: mswreader.convert(path),
                     lambda: mswreader.read(path)):
            with pytest.raises(error) as caught:
                call()
            assert str(caught.value) == reason_of(err, path), name
            assert caught.value.path == str(path)
            assert not isinstance(caught.value, RuntimeError)
    # A file object that does not begin like a compound file is refused at
    # its first eight bytes, as standard input is.
    rc, _, err = mswconv("-", stdin=b"x" * 100)
    with pytest.raises(mswreader.NotWorksDocument) as caught:
        mswreader.convert(io.BytesIO(b"x" * 100))
    assert str(caught.value) == reason_of(err, "-")


@needs_pdf
def test_what_pdf_pages_cannot_show_makes_the_result_partial(docs):
    path = docs / "object.wps"
    rc, want, err = mswconv("-t", "pdf", "--date", DATE, path)
    assert rc == 3, err
    result = mswreader.convert(path, to="pdf", date=DATE)
    assert result.data == want
    assert result.status == "partial"
    warning = reason_of(err, path)[len("warning: "):]
    assert warning.startswith("object 0 is shown as a placeholder")
    assert result.warnings == [warning] and result.reason == warning
    assert [o.index for o in result.objects] == [0]


# The module in a process of its own, with `env` added to the environment
# and `site` (default: the installed prefix's) first on its path.
def module_run(script, *args, env=None, site=None):
    from conftest import SITE
    run = subprocess.run(
        [sys.executable, "-c", script, *map(str, args)],
        env={**os.environ, "PYTHONPATH": str(site or SITE), **(env or {})},
        capture_output=True)
    assert run.returncode == 0, run.stderr.decode()
    return run.stdout


FACES_CONF = """<?xml version="1.0"?>
<fontconfig><dir>/usr/share/fonts/truetype/liberation2</dir>
<cachedir>{}</cachedir></fontconfig>
"""


@needs_pdf
def test_a_character_no_face_can_draw_makes_a_pdf_partial(docs, tmp_path):
    # Fonts are found once for the process: the faces of the test's choosing
    # (the metric-compatible ones, which have no Thai) need one of its own.
    if not pathlib.Path("/usr/share/fonts/truetype/liberation2").is_dir():
        pytest.skip("fonts-liberation2 is not installed")
    conf = tmp_path / "faces.conf"
    conf.write_text(FACES_CONF.format(tmp_path / "fc-cache"))
    env = {"FONTCONFIG_FILE": str(conf)}
    path = docs / "thai.wps"
    run = subprocess.run([str(MSWCONV), "-t", "pdf", "--encoding", "CP874",
                          "--date", DATE, str(path)], capture_output=True,
                         env={**os.environ, **env})
    assert run.returncode == 3, run.stderr
    warning = reason_of(run.stderr.decode(), path)[len("warning: "):]
    assert "no installed face can draw (U+0E01" in warning
    got = json.loads(module_run("""
import json, sys, mswreader
r = mswreader.convert(sys.argv[1], to="pdf", encoding="CP874", date=sys.argv[2])
print(json.dumps([r.data.hex(), r.status, r.reason, r.warnings]))
""", path, DATE, env=env))
    assert got == [run.stdout.hex(), "partial", warning, [warning]]


def test_pdf_without_its_module_is_not_available(docs, tmp_path):
    # The installed prefix again, but for the PDF module.
    from conftest import SITE
    lost = tmp_path / "prefix"
    site = lost / SITE.relative_to(PREFIX)
    shutil.copytree(SITE / "mswreader", site / "mswreader")
    shutil.copytree(PREFIX / "lib" / "mswreader", lost / "lib" / "mswreader",
                    ignore=shutil.ignore_patterns("libmswpdf.so"))
    script = """
import sys, mswreader
try:
    mswreader.convert(sys.argv[1], to="pdf")
except mswreader.FormatNotAvailable as e:
    print(e)
print(mswreader.convert(sys.argv[1], to="odt").status)
"""
    reason = module_run(script, docs / "letter.wps", site=site).decode()
    if PDF:
        assert reason == ("the PDF module (libmswpdf.so) is not installed "
                          "beside the reader plug-in, in "
                          f"{lost / 'lib' / 'mswreader'}\nconverted\n")
    else:
        assert reason == "PDF output is not in this build\nconverted\n"


def test_bad_options_and_sources_are_usage_errors(docs):
    letter = docs / "letter.wps"
    if not PDF:
        with pytest.raises(mswreader.FormatNotAvailable,
                           match="PDF output is not in this build"):
            mswreader.convert(letter, to="pdf")
    for kwargs in ({"to": "rtf"}, {"date": "2024-13-45"},
                   {"encoding": "NO-SUCH-CODEPAGE"}):
        with pytest.raises(mswreader.UsageError) as caught:
            mswreader.convert(letter, **kwargs)
        assert isinstance(caught.value, ValueError)
    with pytest.raises(TypeError):
        mswreader.convert(42)
    with open(letter, encoding="latin-1") as text_mode, \
            pytest.raises(TypeError, match="binary"):
        mswreader.convert(text_mode)
    with pytest.raises(mswreader.ReaderNotFound,
                       match="cannot load the reader plug-in"):
        mswreader.convert(letter, reader=docs / "notes.txt")


def test_identify_gives_the_info_record(docs):
    paths = works(docs)[:4] + [docs / name for name in (
        "notes.txt", "short.wps", "cut.wps", "folder.wps", "missing.wps")]
    for path in paths:
        _, out, _ = mswconv("--info", "--date", DATE, path)
        assert mswreader.identify(path, date=DATE) == json.loads(out), path
    data = (docs / "letter.wps").read_bytes()
    _, out, _ = mswconv("--info", "--date", DATE, "-", stdin=data)
    assert mswreader.identify(data, date=DATE) == json.loads(out)
    _, out, _ = mswconv("--info", "-", stdin=b"plain text, not a document")
    assert mswreader.identify(io.BytesIO(b"plain text, not a document")) == \
        json.loads(out)


def test_probe_gives_the_format_record_of_identify(docs):
    for path in works(docs)[:4] + [docs / name for name in (
            "notes.txt", "short.wps", "cut.wps", "folder.wps",
            "missing.wps")]:
        assert mswreader.probe(path)["format"] == \
            mswreader.identify(path)["format"], path
    assert mswreader.probe(docs / "letter.wps")["format"]["puid"] == "fmt/233"


def test_libraries_name_the_plug_in_and_container_with_their_digests(docs):
    def sha256(path):
        return subprocess.run(["sha256sum", path], check=True,
                              capture_output=True, text=True).stdout.split()[0]

    lib = PREFIX / "lib" / "mswreader"
    assert mswreader.libraries() == {
        "reader": {"path": str(lib / "libmswreader.so"),
                   "sha256": sha256(lib / "libmswreader.so")},
        "container": {"path": str(lib / "libqzolefio.so"),
                      "sha256": sha256(lib / "libqzolefio.so")}}
    # Another plug-in's container is the one beside it; a file that is not
    # there has no digest.
    other = docs / "elsewhere" / "libmswreader.so"
    assert mswreader.libraries(reader=other) == {
        "reader": {"path": str(other), "sha256": None},
        "container": {"path": str(docs / "elsewhere" / "libqzolefio.so"),
                      "sha256": None}}


def json_document(path, *args):
    rc, out, err = mswconv("-q", "-t", "json", "--date", DATE, *args, path)
    assert rc == 0, err
    return json.loads(out)


def test_read_streams_the_blocks_of_minus_t_json(docs):
    for path in works(docs):
        want = json_document(path)
        flows = {f["flow"]: f["blocks"] for f in want["flows"]}
        with mswreader.read(path, date=DATE) as doc:
            assert doc.info == want["document"]
            with pytest.raises(mswreader.Error, match="once the main text"):
                doc.header
            assert list(doc) == flows["main"]
            for side in ("header", "footer"):
                got = getattr(doc, side)
                assert got["blocks"] == flows.get(side, [])
                assert {k: v for k, v in got.items() if k != "blocks"} == \
                    want[side]
            assert doc.status == "converted" and doc.warnings == []


def test_read_holds_back_the_reader_and_stops_when_closed(docs):
    big = docs / "large.wps"
    before = rss_kib()
    doc = mswreader.read(big)
    first = next(iter(doc))
    assert first["type"] == "paragraph"
    # The reader waits for the caller: what it holds meanwhile is a small
    # part of the document's JSON (tens of MiB).
    time.sleep(0.5)
    assert rss_kib() - before < 8 * 1024
    started = time.monotonic()
    doc.close()
    # Stopped at its next fill, not converted to the end.
    assert time.monotonic() - started < 1.0
    assert doc.status is None


def test_threads_give_the_serial_results(docs):
    formats = ("html", "odt", "json") + (("pdf",) if PDF else ())
    jobs = [(p, to) for p in works(docs) for to in formats]
    serial = [mswreader.convert(p, to=to, date=DATE).data for p, to in jobs]
    results = [None] * len(jobs)

    def work(k):
        for _ in range(3):
            for i in range(k, len(jobs), 8):
                path, to = jobs[i]
                data = mswreader.convert(path, to=to, date=DATE).data
                assert results[i] in (None, data)
                results[i] = data

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == serial


def test_a_conversion_runs_without_the_interpreter_lock(docs):
    # While the main thread converts the large document, another thread
    # keeps running Python code.
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0.001)

    t = threading.Thread(target=tick)
    t.start()
    before = len(ticks)
    mswreader.convert(docs / "large.wps")
    during = len(ticks) - before
    done.set()
    t.join()
    assert during > 10


# PDF, which lays out one document at a time in the process, on a smaller
# document (its pages take longer): the next conversion finds the layout
# free again.
@pytest.mark.parametrize("name,to", [
    ("large.wps", "odt"),
    pytest.param("medium.wps", "pdf", marks=needs_pdf),
])
def test_ctrl_c_stops_a_conversion_at_its_next_fill(docs, name, to):
    big = docs / name
    started = time.monotonic()
    mswreader.convert(big, to=to)
    whole = time.monotonic() - started

    def interrupt_once_converting(frame, event, arg):
        if event == "c_call" and getattr(arg, "__name__", "") == "convert":
            sys.setprofile(None)
            threading.Timer(whole / 20, _thread.interrupt_main).start()

    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        sys.setprofile(interrupt_once_converting)
        try:
            mswreader.convert(big, to=to)
        finally:
            sys.setprofile(None)
    assert time.monotonic() - started < whole * 0.75
    # The module is unharmed.
    assert mswreader.convert(docs / "letter.wps", to=to).status == "converted"


def test_ctrl_c_stops_reading_too(docs):
    with mswreader.read(docs / "large.wps") as doc:
        blocks = iter(doc)
        next(blocks)
        threading.Timer(0.05, _thread.interrupt_main).start()
        with pytest.raises(KeyboardInterrupt):
            for _ in blocks:
                # A caller that pauses now and then, as one writing the
                # paragraphs somewhere does.
                time.sleep(0.0001)
    assert doc.status is None


def rss_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_memory_stays_flat_over_many_calls(docs):
    letter = (docs / "letter.wps").read_bytes()
    picture = docs / "picture.wps"

    def one_round():
        mswreader.convert(letter, to="html", date=DATE)
        mswreader.convert(picture, to="odt", date=DATE)
        if PDF:
            mswreader.convert(picture, to="pdf", date=DATE)
        mswreader.identify(letter, date=DATE)
        with mswreader.read(picture, date=DATE) as doc:
            list(doc)
            doc.footer
        try:
            mswreader.convert(b"not a document at all")
        except mswreader.NotWorksDocument:
            pass

    for _ in range(300):
        one_round()
    before = rss_kib()
    for _ in range(600):  # 3,000 calls (3,600 with PDF)
        one_round()
    assert rss_kib() - before < 2048
