"""Works 3.0 and 4.0 word-processor documents, read in process.

The host of mswconv as a module: the same reader plug-in, the same document
model and the same writers, so that a conversion here gives the bytes that
``mswconv`` writes for the same options::

    import mswreader

    print(mswreader.identify("letter.wps")["kind"])          # works4
    result = mswreader.convert("letter.wps", to="odt", date="2024-03-05")
    open("letter.odt", "wb").write(result.data)

    with mswreader.read("letter.wps") as doc:
        print(doc.info["fonts"])
        for block in doc:                  # paragraphs as the reader goes
            if block["type"] == "paragraph":
                print("".join(i.get("text", "") for s in block["spans"]
                              for i in s["items"]))
        print(doc.footer["blocks"])

A source (``src``) is a path (``str`` or ``os.PathLike``; a name that is
not UTF-8 as ``os.fsdecode`` gives it), the document's bytes (``bytes``,
``bytearray``, ``memoryview``), or a binary file object, which is read whole
(as ``mswconv -`` reads standard input).

Conversions release the interpreter lock while they run, so threads convert
side by side; on the main thread, Ctrl-C stops a conversion at its next fill
with ``KeyboardInterrupt``. Everything that goes wrong with a document or an
option raises an ``Error`` whose text is ``mswconv``'s reason.

The plug-in is found as the installed ``mswconv`` finds it, relative to this
package (``../../../mswreader/`` from it, which is ``lib/mswreader/`` of the
prefix it is installed in; or beside the package's folder, as in a build
tree); every function takes ``reader=PATH`` to load another build of it.
"""

import collections
import datetime
import hashlib
import json
import os
import threading

from . import _native

__all__ = [
    "identify", "convert", "read", "probe", "is_works_document",
    "conversion_date", "default_reader", "libraries", "Result", "Object",
    "Document", "Error",
    "NotWorksDocument", "DamagedDocument", "ConversionFailed",
    "FormatNotAvailable", "UnreadableInput", "ReaderNotFound", "UsageError",
]
__version__ = _native.version


class Error(Exception):
    """What went wrong, in mswconv's words: ``str(e)`` and ``e.reason`` are
    the reason mswconv gives after ``mswconv: FILE:``; ``e.path`` is the
    source when it was a path, else None."""

    def __init__(self, reason, path=None):
        super().__init__(reason)
        self.reason = reason
        self.path = path


class NotWorksDocument(Error):
    """The source is not a Works 3.0 or 4.0 word-processor document (another
    file, a compound file of another program, a later Works version)."""


class DamagedDocument(Error):
    """A Works document that the reader refuses as damaged (``salvage=True``
    converts what can still be read of many such)."""


class ConversionFailed(Error):
    """The conversion began but failed part way (``salvage=True`` keeps the
    text before the failure)."""


class FormatNotAvailable(Error):
    """The format cannot be made here: PDF in a build without it, or
    without its module (``libmswpdf.so``) beside the reader plug-in."""


class UnreadableInput(Error):
    """The source could not be read: no such file, a directory, ..."""


class ReaderNotFound(Error):
    """The reader plug-in or its container library could not be loaded."""


class UsageError(Error, ValueError):
    """An option with a bad value: an unknown format, date or encoding."""


# What the host could not do for want of a resource (a thread, ...) comes
# through as a failed conversion, never as a bare RuntimeError.
_native.set_failure_class(ConversionFailed)

_ERRORS = {
    "not-works": NotWorksDocument,
    "damaged": DamagedDocument,
    "failed": ConversionFailed,
    "stopped": ConversionFailed,
    "no-format": FormatNotAvailable,
    "unreadable": UnreadableInput,
    "reader": ReaderNotFound,
    "usage": UsageError,
}

Object = collections.namedtuple("Object", "index media_type data")
Object.__doc__ = """An embedded object: its index (as in mswconv's
``object-N.EXT``), its media type from the data (as in ``--info``), and the
data itself."""


class Result:
    """What ``convert`` made.

    ``data``: the output's bytes, as mswconv writes them;
    ``status``: ``"converted"``, or ``"partial"`` when a header, footer or
    object could not be read, the document was salvaged, or a PDF shows an
    object only as a placeholder or has characters no installed face can
    draw (``reason`` says what was lost, as mswconv's exit status 3);
    ``warnings``: mswconv's warnings, without the ``warning:`` prefix;
    ``objects``: the embedded objects read whole, as ``Object`` tuples.
    """

    __slots__ = ("data", "status", "reason", "warnings", "objects", "format")

    def __init__(self, data, status, reason, warnings, objects, format):
        self.data = data
        self.status = status
        self.reason = reason
        self.warnings = warnings
        self.objects = objects
        self.format = format

    def __repr__(self):
        return (f"<mswreader.Result {self.format} {self.status}, "
                f"{len(self.data)} bytes, {len(self.objects)} objects, "
                f"{len(self.warnings)} warnings>")


_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
_MAX_INPUT = 0xFFFFFFFF  # no compound file of this kind is larger
_NOT_COMPOUND = "not a compound file (a Works document is an OLE compound file)"


def _here():
    return os.path.dirname(os.path.realpath(__file__))


def default_reader():
    """The plug-in this package loads without ``reader=``: the installed one
    in ``lib/mswreader/`` of its prefix, else one beside the package's own
    folder (a build tree)."""
    name = _native.reader_library_name()
    installed = os.path.normpath(
        os.path.join(_here(), "..", "..", "..", "mswreader", name))
    beside = os.path.normpath(os.path.join(_here(), "..", name))
    if not os.path.exists(installed) and os.path.exists(beside):
        return beside
    return installed


_default = []  # found once: every look at the disk lets other threads in


_digests = {}  # path -> SHA-256, taken once a process, as the plug-in is kept
_digests_lock = threading.Lock()


def _library(path):
    with _digests_lock:
        if path not in _digests:
            try:
                digest = hashlib.sha256()
                with open(path, "rb") as f:
                    for chunk in iter(lambda: f.read(1 << 20), b""):
                        digest.update(chunk)
                _digests[path] = digest.hexdigest()
            except OSError:
                _digests[path] = None
        return {"path": os.fsdecode(path), "sha256": _digests[path]}


def libraries(reader=None):
    """The files a conversion loads, as mswconv's manifest names them: a
    dict with ``reader`` (the plug-in: ``default_reader()`` or
    ``reader=``) and ``container`` (the container library found beside
    it), each ``{"path": ..., "sha256": ...}``. A digest is taken at the
    first call for its path and kept for the process, as the loaded
    plug-in is (None when the file cannot be read)."""
    path = _reader(reader)
    return {"reader": _library(path),
            "container": _library(_native.container_path(path))}


def _reader(reader):
    if reader is not None:
        return os.fsencode(reader)
    if not _default:
        _default.append(os.fsencode(default_reader()))
    return _default[0]


def _date(date):
    if date is None:
        return ""  # SOURCE_DATE_EPOCH when set, else today, as mswconv
    if isinstance(date, datetime.date):
        return date.strftime("%Y-%m-%d")
    if isinstance(date, str):
        return date
    raise TypeError("date must be a str 'YYYY-MM-DD' or a datetime.date")


def _encoding(encoding):
    if encoding is None:
        return ""
    if not isinstance(encoding, str):
        raise TypeError("encoding must be a str such as 'CP850'")
    return encoding


class _Source:
    """A source as the host takes it: a path, or bytes in memory."""

    __slots__ = ("path", "data", "name", "title", "refused")

    def __init__(self, src):
        self.path = self.data = None
        self.refused = None  # a file object that is not a compound file
        if isinstance(src, (bytes, bytearray, memoryview)):
            self.data = bytes(src)
            self.name, self.title = b"-", b"standard input"
        elif isinstance(src, (str, os.PathLike)):
            self.path = os.fsencode(src)
            self.name = self.path
            self.title = os.path.basename(self.path)
        elif hasattr(src, "read"):
            self.name, self.title = b"-", b"standard input"
            self.data = self._read_all(src)
        else:
            raise TypeError("src must be a path, bytes or a binary file "
                            f"object, not {type(src).__name__}")

    def _read_all(self, f):
        # The first eight bytes say whether this is a compound file at all,
        # so an endless or foreign stream is refused before more is read.
        lead = f.read(len(_SIGNATURE))
        if not isinstance(lead, (bytes, bytearray)):
            raise TypeError("src is a text file object; open it in binary "
                            "mode ('rb')")
        if len(lead) == len(_SIGNATURE) and lead != _SIGNATURE:
            self.refused = _NOT_COMPOUND
            return b""
        chunks, size = [bytes(lead)], len(lead)
        while len(lead) > 0:
            lead = f.read(1 << 20)
            size += len(lead)
            if size > _MAX_INPUT:
                self.refused = ("the input is larger than the 4 GiB a "
                                "document can be")
                return b""
            chunks.append(bytes(lead))
        return b"".join(chunks)

    def error(self, status, message):
        path = os.fsdecode(self.path) if self.path is not None else None
        return _ERRORS.get(status, Error)(message, path)


def identify(src, *, encoding=None, date=None, reader=None):
    """What ``src`` is, from its content: the record ``mswconv --info``
    writes for it, as a dict (see docs/json.md): ``kind`` (``works3``,
    ``works4``, ``compound-file``, ``not-compound``, ``damaged``,
    ``unreadable``), ``reason``, ``input`` (path, size, SHA-256), the page
    setup, fonts, counts per flow and the objects.

    A file that is not a Works document, or cannot be read, still gets its
    record (with ``kind`` and ``reason`` saying so), as with ``--info``;
    only a bad option or a missing plug-in raises.
    """
    source = _Source(src)
    if source.refused is not None:
        line = _native.unreadable_info(source.name, source.refused,
                                       _encoding(encoding), _date(date))
    else:
        status, message, line = _native.identify(
            _reader(reader), source.path, source.data, source.name,
            _encoding(encoding), _date(date))
        if line is None:
            raise source.error(status, message)
    return json.loads(line)


def probe(src, *, reader=None):
    """What ``mswconv -r`` decides from the head of ``src`` alone: a dict
    with ``works`` (a Works 3.0 or 4.0 word-processor document by its
    content: a compound file whose "MN0" stream begins with the Works magic;
    damaged ones count), ``reason`` (why it is not one, in mswconv's
    words, else None) and ``format`` (the format registry's record of it,
    as ``identify()`` and the manifest give it, also for a later Works
    version; None for anything else). Reads only the head of the file."""
    source = _Source(src)
    if source.refused is not None:
        return {"works": False, "reason": source.refused, "format": None}
    status, message, record = _native.is_works(_reader(reader), source.path,
                                               source.data)
    if status in ("reader", "usage"):
        raise source.error(status, message)
    return {"works": status == "works",
            "reason": None if status == "works" else message,
            "format": json.loads(record)}


def is_works_document(src, *, reader=None):
    """Whether ``src`` is a Works 3.0 or 4.0 document by its content, as
    ``probe(src)["works"]``."""
    return probe(src, reader=reader)["works"]


def conversion_date(date=None):
    """What date fields show for ``date`` as ``convert`` takes it: the date
    itself, or without one ``SOURCE_DATE_EPOCH`` when set, else today."""
    value, error = _native.conversion_date(_date(date))
    if value is None:
        raise UsageError("date: " + error)
    return value


def convert(src, to="text", *, date=None, salvage=False, encoding=None,
            headers=False, reader=None):
    """Converts ``src`` to ``to`` and returns a ``Result``.

    ``to``: ``"text"``, ``"html"``, ``"markdown"``, ``"odt"``, ``"docx"``,
    ``"json"`` or ``"pdf"``, also mswconv's ``"trace"`` and ``"raw"``.
    PDF comes from the PDF module beside the plug-in (``FormatNotAvailable``
    in a build without it, or where the module is not installed); pages
    are laid out one document at a time in a process, so threads converting
    to PDF take turns. The options are mswconv's:
    ``date`` (``"YYYY-MM-DD"`` or a ``datetime.date``; without it
    ``SOURCE_DATE_EPOCH``, else today) is what date fields show;
    ``salvage`` converts what can still be read of a damaged document
    (status ``"partial"``); ``encoding`` is the documents' single-byte code
    page (default ``WINDOWS-1252``); ``headers`` adds the header and footer
    to text and Markdown. ``Result.data`` holds the bytes ``mswconv`` writes
    with the same options (for a source that is not a path, the bytes it
    writes for standard input). Every embedded object read whole is in
    ``Result.objects``, whatever the format (so for text and Markdown the
    warnings also name an object that could not be read, as with
    ``mswconv --extract-objects``).

    Raises ``NotWorksDocument``, ``DamagedDocument``, ``ConversionFailed``,
    ``UnreadableInput``, ``FormatNotAvailable``, ``UsageError`` or
    ``ReaderNotFound``, all ``mswreader.Error``.
    """
    if not isinstance(to, str):
        raise TypeError("to must be a format name such as 'html'")
    source = _Source(src)
    if source.refused is not None:
        raise NotWorksDocument(source.refused) \
            if source.refused == _NOT_COMPOUND else UnreadableInput(
                source.refused)
    status, message, data, warnings, objects = _native.convert(
        _reader(reader), source.path, source.data, to, _date(date),
        _encoding(encoding), bool(headers), bool(salvage), source.title)
    if data is None:
        raise source.error(status, message)
    return Result(data, status, message or None, warnings,
                  [Object(*o) for o in objects], to)


def read(src, *, date=None, salvage=False, encoding=None, reader=None):
    """Reads ``src`` as a stream of blocks and returns a ``Document``.

    The document's setup (``Document.info``) is there at once; iterating
    the document gives the blocks of the main text as the reader produces
    them (a paragraph at a time, never the whole document in memory): each
    a dict under the names of ``mswconv -t json`` (docs/json.md), ``type``
    ``"paragraph"`` (with ``alignment``, indents, ``tabs``, ``spans`` whose
    ``items`` hold the text) or ``"columns"`` (a change of columns).
    ``Document.header`` and ``Document.footer`` are there once the main text
    has been read. Options as for ``convert``. Use it as a context manager,
    or call ``close()``, to stop a conversion that is not read to its end.
    """
    source = _Source(src)
    if source.refused is not None:
        raise NotWorksDocument(source.refused) \
            if source.refused == _NOT_COMPOUND else UnreadableInput(
                source.refused)
    status, message, session = _native.read(
        _reader(reader), source.path, source.data, _date(date),
        _encoding(encoding), bool(salvage))
    if session is None:
        raise source.error(status, message)
    return Document(session, source)


class Document:
    """A document being read (see ``read``).

    ``info``: the document's setup as ``-t json`` has it (``page``,
    ``columns``, ``fonts``, ``codePage``, ``date``). Iterate it for the main
    text's blocks. ``header`` and ``footer``: once the main text has been
    read, dicts with ``present``, ``storage``, ``offFirstPage`` and
    ``blocks``. ``status`` (``"converted"``/``"partial"``), ``reason`` and
    ``warnings``: once the whole document has been read, else None.
    """

    def __init__(self, session, source):
        self._session = session
        self._source = source
        self._flow = None
        self._main_done = False
        self._ended = False
        self._failure = None
        self._sides = {"header": [], "footer": []}
        self._end = None
        self.info = None
        self.status = self.reason = self.warnings = None
        while self.info is None and not self._ended:
            self._pull()
        if self._failure is not None and self.info is None:
            self.close()
            raise self._failure

    # One event of the JSON's lines: ("block", flow, dict), ("end", flow),
    # or None once the conversion has ended.
    def _pull(self):
        while not self._ended:
            line = self._session.next()
            if line is None:
                self._finish()
                return None
            if line.startswith(b'{"type":'):
                return ("block", self._flow, json.loads(line.rstrip(b",")))
            if line.startswith(b'{"flow":"'):
                self._flow = line[9:line.index(b'"', 9)].decode()
                if line.rstrip(b",").endswith(b"]}"):
                    return ("end", self._flow)
                continue
            if line.rstrip(b",") == b"]}":
                return ("end", self._flow)
            if line.startswith(b'"document":'):
                self.info = json.loads(line[len(b'"document":'):].rstrip(b","))
                return ("info", None)
            if line.startswith(b'"header":'):
                self._end = json.loads(b"{" + line)
            # The rest is the envelope: the schema line, "flows":[ and ],
        return None

    def _finish(self):
        self._ended = True
        status, message, warnings = self._session.outcome()
        self.warnings = warnings
        if status in ("converted", "partial"):
            self.status, self.reason = status, message or None
        else:
            self._failure = self._source.error(status, message)

    def __iter__(self):
        while not self._main_done:
            event = self._pull()
            if event is None:
                self._main_done = True
                break
            if event[0] == "block":
                if event[1] == "main":
                    yield event[2]
                else:
                    self._sides[event[1]].append(event[2])
            elif event[0] == "end" and event[1] == "main":
                self._main_done = True
        if self._failure is not None:
            raise self._failure

    def _side(self, flow):
        if not self._main_done:
            raise Error(f"the {flow} is available once the main text has "
                        "been read")
        for event in iter(self._pull, None):
            if event[0] == "block" and event[1] in self._sides:
                self._sides[event[1]].append(event[2])
        if self._failure is not None:
            raise self._failure
        side = dict(self._end[flow]) if self._end else {}
        side["blocks"] = self._sides[flow]
        return side

    @property
    def header(self):
        """The header, once the main text has been read."""
        return self._side("header")

    @property
    def footer(self):
        """The footer, once the main text has been read."""
        return self._side("footer")

    def close(self):
        """Stops the conversion at its next fill, if it is still going."""
        self._session.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
