"""Checks mswconv's JSON (-t json documents and --info lines) with Python's
json module: the documented fields with their types, and the content
against the text rendering, the extracted objects and the input file.

  check_json.py document DOC.json TEXT.txt
  check_json.py info INFO.jsonl TEXT.txt DOC.json
  check_json.py lines INFO.jsonl
  check_json.py paths PATHS.jsonl
"""
import hashlib
import json
import os
import re
import sys

failures = []


def fail(message):
    failures.append(message)


def keys(obj, expected, where):
    if not isinstance(obj, dict):
        fail(f"{where}: not an object: {obj!r}")
        return False
    if set(obj) != set(expected):
        fail(f"{where}: fields {sorted(obj)} != {sorted(expected)}")
        return False
    return True


def typed(value, types, where):
    if not isinstance(value, types) or (
        isinstance(value, bool) and bool not in _tuple(types)
    ):
        fail(f"{where}: {value!r} is not {types}")


def _tuple(t):
    return t if isinstance(t, tuple) else (t,)


NUM = (int, float)
LENGTHS = ["width", "height", "marginLeft", "marginTop", "marginRight",
           "marginBottom"]


def check_page(page, where):
    if not keys(page, LENGTHS + ["fromDocument", "mm"], where):
        return
    typed(page["fromDocument"], bool, where + ".fromDocument")
    keys(page["mm"], LENGTHS, where + ".mm")
    for name in LENGTHS:
        typed(page[name], int, f"{where}.{name}")
        if abs(page["mm"][name] - page[name] * 25.4 / 1440) > 0.006:
            fail(f"{where}.mm.{name}: {page['mm'][name]} for {page[name]}")


def check_columns(columns, where, extra=()):
    if not keys(columns, ["count", "spacing", "flag", "mm", *extra], where):
        return
    typed(columns["count"], int, where + ".count")
    typed(columns["spacing"], int, where + ".spacing")
    typed(columns["flag"], bool, where + ".flag")
    keys(columns["mm"], ["spacing"], where + ".mm")


def check_header_footer(hf, where):
    if not keys(hf, ["present", "storage", "offFirstPage"], where):
        return
    typed(hf["present"], bool, where + ".present")
    if hf["storage"] not in ("block", "in-text", "none"):
        fail(f"{where}.storage: {hf['storage']!r}")
    if hf["present"] != (hf["storage"] != "none"):
        fail(f"{where}: present and storage disagree")
    typed(hf["offFirstPage"], bool, where + ".offFirstPage")


def check_fonts(fonts, where):
    typed(fonts, list, where)
    for i, f in enumerate(fonts):
        typed(f, str, f"{where}[{i}]")


FACE = ["name", "face", "kind", "pitch", "symbolEncoded", "known"]
FACE_KINDS = ("roman", "swiss", "modern", "script", "decorative", "symbol")


def check_faces(faces, fonts, where):
    """One face per font, in order, under the font's own name."""
    typed(faces, list, where)
    if len(faces) != len(fonts):
        fail(f"{where}: {len(faces)} faces for {len(fonts)} fonts")
    for i, f in enumerate(faces):
        w = f"{where}[{i}]"
        if not keys(f, FACE, w):
            continue
        if i < len(fonts) and f["name"] != fonts[i]:
            fail(f"{w}: name {f['name']!r} is not font {fonts[i]!r}")
        typed(f["face"], str, w + ".face")
        if f["kind"] not in FACE_KINDS:
            fail(f"{w}: kind {f['kind']!r}")
        if f["pitch"] not in ("variable", "fixed"):
            fail(f"{w}: pitch {f['pitch']!r}")
        if f["symbolEncoded"] != (f["kind"] == "symbol"):
            fail(f"{w}: symbolEncoded disagrees with kind")


def check_saved_date(value, where):
    if value is not None and not re.fullmatch(
            r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", str(value)):
        fail(f"{where}: {value!r} is not a UTC date and time")


OBJECT_ITEM = ["type", "index", "read", "mediaType", "size", "natural",
               "sha256", "error", "extractedPath"]
ITEM_FIELDS = {
    "text": ["type", "text"],
    "tab": ["type", "leader"],
    "line-break": ["type"],
    "page-break": ["type"],
    "page-number": ["type"],
    "date": ["type", "text"],
    "object": OBJECT_ITEM,
    "header-anchor": ["type"],
    "footer-anchor": ["type"],
}
LEADERS = ("none", "dots", "hyphens", "underscores", "equals")
PARAGRAPH = ["type", "left", "right", "firstLine", "alignment",
             "spaceBefore", "spaceAfter", "flag", "leader", "tabs",
             "printable", "ended", "spans"]
HELD_PARAGRAPH = ["left", "right", "firstLine", "spaceBefore", "spaceAfter"]
ADJUSTMENTS = ("page", "columns", "indents", "spacing", "font-size")


def check_printable(printable, where):
    if not keys(printable, ["page", "columns", "maxSpacing", "maxFontSize"],
                where):
        return
    check_page(printable["page"], where + ".page")
    check_columns(printable["columns"], where + ".columns")
    typed(printable["maxSpacing"], int, where + ".maxSpacing")
    typed(printable["maxFontSize"], int, where + ".maxFontSize")


def check_adjusted(adjusted, where):
    typed(adjusted, list, where)
    if isinstance(adjusted, list) and (
            any(a not in ADJUSTMENTS for a in adjusted) or
            len(set(adjusted)) != len(adjusted)):
        fail(f"{where}: {adjusted!r}")
SPAN = ["font", "fontName", "size", "colour", "bold", "italic", "underline",
        "strike", "items"]


def check_object(o, where):
    typed(o["read"], bool, where + ".read")
    if o["read"]:
        typed(o["size"], int, where + ".size")
        typed(o["mediaType"], str, where + ".mediaType")
        if not (isinstance(o["sha256"], str) and len(o["sha256"]) == 64):
            fail(f"{where}.sha256: {o['sha256']!r}")
        if o["natural"] is not None:
            keys(o["natural"], ["width", "height"], where + ".natural")
    elif any(o[k] is not None for k in ("size", "mediaType", "sha256")):
        fail(f"{where}: an object not read has data fields")


def check_document(doc):
    where = "document"
    if not keys(doc, ["schema", "schemaVersion", "document", "flows",
                      "header", "footer", "adjustedForPrinting"], where):
        return doc
    if doc["schema"] != "mswreader.document" or doc["schemaVersion"] != 1:
        fail("document: schema")
    d = doc["document"]
    check_adjusted(doc["adjustedForPrinting"], "adjustedForPrinting")
    if keys(d, ["page", "columns", "printable", "fonts", "faces", "codePage",
                "date", "savedDate"], "document"):
        check_page(d["page"], "document.page")
        check_columns(d["columns"], "document.columns")
        check_printable(d["printable"], "document.printable")
        check_fonts(d["fonts"], "document.fonts")
        check_faces(d["faces"], d["fonts"], "document.faces")
        check_saved_date(d["savedDate"], "document.savedDate")
        typed(d["codePage"], str, "document.codePage")
        typed(d["date"], str, "document.date")
    check_header_footer(doc["header"], "header")
    check_header_footer(doc["footer"], "footer")
    flows = doc["flows"]
    names = [f.get("flow") for f in flows]
    if not names or names[0] != "main" or len(set(names)) != len(names) or \
            not set(names) <= {"main", "header", "footer"}:
        fail(f"flows: {names}")
    for flow in flows:
        fw = f"flows[{flow.get('flow')}]"
        if not keys(flow, ["flow", "blocks"], fw):
            continue
        for b, block in enumerate(flow["blocks"]):
            bw = f"{fw}.blocks[{b}]"
            if block.get("type") == "columns":
                check_columns(block, bw, extra=("type", "printable"))
                if block.get("printable") is not None:
                    check_columns(block["printable"], bw + ".printable")
                continue
            if not keys(block, PARAGRAPH, bw):
                continue
            if block["printable"] is not None:
                keys(block["printable"], HELD_PARAGRAPH, bw + ".printable")
            if block["alignment"] not in ("left", "right", "centre",
                                          "justify"):
                fail(f"{bw}.alignment: {block['alignment']}")
            if block["leader"] not in LEADERS:
                fail(f"{bw}.leader")
            for t, tab in enumerate(block["tabs"]):
                if keys(tab, ["position", "kind", "leader"], f"{bw}.tabs[{t}]"):
                    if tab["kind"] not in ("left", "right", "centre",
                                           "decimal"):
                        fail(f"{bw}.tabs[{t}].kind")
            for s, span in enumerate(block["spans"]):
                sw = f"{bw}.spans[{s}]"
                if not keys(span, SPAN, sw):
                    continue
                if span["font"] is not None:
                    fonts = d["fonts"]
                    if not 0 <= span["font"] < len(fonts) or \
                            fonts[span["font"]] != span["fontName"]:
                        fail(f"{sw}: font {span['font']} {span['fontName']!r}")
                colour = span["colour"]
                if colour is not None and not (
                        len(colour) == 7 and colour[0] == "#"):
                    fail(f"{sw}.colour: {colour!r}")
                if not span["items"]:
                    fail(f"{sw}: empty span")
                for i, item in enumerate(span["items"]):
                    iw = f"{sw}.items[{i}]"
                    kind = item.get("type")
                    if kind not in ITEM_FIELDS:
                        fail(f"{iw}: type {kind!r}")
                    elif kind == "text" and "bytes" in item:
                        # Symbol-encoded text keeps the document's bytes.
                        if keys(item, ["type", "text", "bytes"], iw) and \
                                not re.fullmatch(r"([0-9a-f]{2})*",
                                                 item["bytes"]):
                            fail(f"{iw}: bytes {item['bytes']!r}")
                    elif keys(item, ITEM_FIELDS[kind], iw) and \
                            kind == "object":
                        check_object(item, iw)
    return doc


def items(doc, flow_name):
    for flow in doc["flows"]:
        if flow["flow"] != flow_name:
            continue
        for block in flow["blocks"]:
            if block["type"] != "paragraph":
                continue
            yield block, [i for s in block["spans"] for i in s["items"]]


def rendered(doc):
    """The main text as the text rendering shows it."""
    shown = {"tab": "\t", "line-break": "\n", "page-break": "\f",
             "page-number": "#"}
    out = []
    for block, its in items(doc, "main"):
        for item in its:
            kind = item["type"]
            if kind in ("text", "date"):
                out.append(item["text"])
            else:
                out.append(shown.get(kind, ""))
        if block["ended"]:
            out.append("\n")
    text = "".join(out)
    if text and not text.endswith("\n"):
        text += "\n"
    return text


def objects(doc):
    return [i for f in ("main", "header", "footer") for _, its in items(doc, f)
            for i in its if i["type"] == "object"]


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_document_file(doc_path, text_path):
    with open(doc_path, encoding="utf-8") as f:
        doc = check_document(json.load(f))
    with open(text_path, encoding="utf-8") as f:
        text = f.read()
    if failures:
        return
    if rendered(doc) != text:
        fail(f"main text differs from the text rendering:\n"
             f"{rendered(doc)!r}\n{text!r}")
    for o in objects(doc):
        if o["extractedPath"] is None or not o["read"]:
            continue
        path = o["extractedPath"].encode("utf-8", "surrogateescape")
        if o["sha256"] != sha256_of(path) or o["size"] != os.path.getsize(
                path):
            fail(f"object {o['index']}: digest or size differs from its file")


COUNTS = ["paragraphs", "characters", "words", "lineBreaks", "tabs",
          "pageBreaks", "pageNumberFields", "dateFields", "objects"]
INFO = ["schema", "schemaVersion", "input", "kind", "variant", "reason",
        "mediaType", "format", "codePage", "document", "counts", "objects", "warnings"]
INFO_OBJECT = ["index", "storage", "stream", "read", "size", "mediaType",
               "natural", "sha256", "error"]


FORMAT = ["puid", "version", "name", "mediaType", "registry",
          "registryRelease"]
PUIDS = {"works3": ("fmt/233", "3.0"), "works4": ("fmt/233", "4.0"),
         "works-later": ("fmt/258", None)}


def check_format(info, where):
    """The registry's record follows the variant (a damaged Works document
    keeps it) or the later-version kind; nothing else has one."""
    f = info["format"]
    key = info["variant"] or (info["kind"] if info["kind"] == "works-later"
                              else None)
    if key is None:
        if f is not None:
            fail(f"{where}.format: {f!r} for {info['kind']}")
        return
    if not keys(f, FORMAT, where + ".format"):
        return
    if (f["puid"], f["version"]) != PUIDS[key] or \
            f["mediaType"] != "application/vnd.ms-works" or \
            f["registry"] != "PRONOM" or \
            "v116" not in f["registryRelease"] or not f["name"]:
        fail(f"{where}.format: {f!r} for {key}")


def check_info(info, where):
    if not keys(info, INFO, where):
        return
    if info["schema"] != "mswreader.info" or info["schemaVersion"] != 1:
        fail(f"{where}: schema")
    keys(info["input"], ["path", "size", "sha256"], where + ".input")
    kind = info["kind"]
    if kind not in ("works3", "works4", "works-later", "compound-file",
                    "not-compound", "damaged", "not-regular", "unreadable"):
        fail(f"{where}.kind: {kind!r}")
    check_format(info, where)
    works = kind in ("works3", "works4")
    if works != (info["document"] is not None) or \
            works != (info["counts"] is not None) or \
            works != (info["objects"] is not None):
        fail(f"{where}: document, counts and objects go with Works kinds")
    if works and (info["variant"] != kind or
                  info["mediaType"] != "application/vnd.ms-works" or
                  info["reason"] is not None):
        fail(f"{where}: variant, media type or reason of a Works document")
    if not works and not isinstance(info["reason"], str):
        fail(f"{where}: no reason for {kind}")
    typed(info["codePage"], str, where + ".codePage")
    typed(info["warnings"], list, where + ".warnings")
    if works:
        d = info["document"]
        if keys(d, ["page", "columns", "header", "footer", "fonts", "faces",
                    "savedDate", "printable", "adjustedForPrinting"],
                where + ".document"):
            check_faces(d["faces"], d["fonts"], where + ".document.faces")
            check_saved_date(d["savedDate"], where + ".document.savedDate")
            check_printable(d["printable"], where + ".document.printable")
            check_adjusted(d["adjustedForPrinting"],
                           where + ".document.adjustedForPrinting")
            check_page(d["page"], where + ".document.page")
            check_columns(d["columns"], where + ".document.columns")
            check_header_footer(d["header"], where + ".document.header")
            check_header_footer(d["footer"], where + ".document.footer")
            check_fonts(d["fonts"], where + ".document.fonts")
        c = info["counts"]
        if keys(c, ["main", "header", "footer"], where + ".counts"):
            keys(c["main"], COUNTS, where + ".counts.main")
            for flow in ("header", "footer"):
                if c[flow] is not None:
                    keys(c[flow], COUNTS, f"{where}.counts.{flow}")
        for i, o in enumerate(info["objects"]):
            ow = f"{where}.objects[{i}]"
            if keys(o, INFO_OBJECT, ow):
                check_object(o, ow)
                if o["storage"] not in ("in-document", "own-stream") or \
                        (o["storage"] == "in-document") != (
                            o["stream"] == "MN0"):
                    fail(f"{ow}: storage {o['storage']} {o['stream']}")


def check_info_file(info_path, text_path, doc_path):
    with open(info_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if len(lines) != 1:
        fail(f"{len(lines)} lines")
        return
    info = json.loads(lines[0])
    check_info(info, "info")
    with open(text_path, encoding="utf-8") as f:
        text = f.read()
    with open(doc_path, encoding="utf-8") as f:
        doc = json.load(f)
    if failures:
        return
    path = info["input"]["path"].encode("utf-8", "surrogateescape")
    if info["input"]["sha256"] != sha256_of(path) or \
            info["input"]["size"] != os.path.getsize(path):
        fail("input: digest or size differs from the file")
    main = info["counts"]["main"]
    paragraphs = text.count("\n") - main["lineBreaks"]
    expected = {
        "paragraphs": paragraphs,
        "characters": len(text) - paragraphs,
        "words": len(text.split()),
        "pageBreaks": text.count("\f"),
        "tabs": text.count("\t"),
    }
    its = [i for _, i in items(doc, "main")]
    flat = [i for group in its for i in group]
    expected["lineBreaks"] = sum(i["type"] == "line-break" for i in flat)
    expected["pageNumberFields"] = sum(i["type"] == "page-number"
                                       for i in flat)
    expected["dateFields"] = sum(i["type"] == "date" for i in flat)
    expected["objects"] = sum(i["type"] == "object" for i in flat)
    for name, value in expected.items():
        if main[name] != value:
            fail(f"counts.main.{name}: {main[name]} != {value}")
    for name in ("page", "columns", "fonts", "faces", "savedDate"):
        if info["document"][name] != doc["document"][name]:
            fail(f"document.{name} differs from -t json")
    for name in ("header", "footer"):
        if info["document"][name] != doc[name]:
            fail(f"document.{name} differs from -t json")
    want = sorted((o["index"], o["size"], o["sha256"], o["mediaType"])
                  for o in objects(doc))
    got = sorted((o["index"], o["size"], o["sha256"], o["mediaType"])
                 for o in info["objects"])
    if want != got:
        fail(f"objects {got} != {want}")


def main(argv):
    mode = argv[1]
    if mode == "document":
        check_document_file(argv[2], argv[3])
    elif mode == "info":
        check_info_file(argv[2], argv[3], argv[4])
    elif mode == "lines":
        with open(argv[2], encoding="utf-8") as f:
            for n, line in enumerate(f.read().splitlines()):
                check_info(json.loads(line), f"line {n + 1}")
    elif mode == "paths":
        with open(argv[2], encoding="utf-8") as f:
            for n, line in enumerate(f.read().splitlines()):
                entry = json.loads(line)
                original = bytes.fromhex(entry["hex"])
                back = entry["path"].encode("utf-8", "surrogateescape")
                if back != original or os.fsencode(entry["path"]) != original:
                    fail(f"line {n + 1}: {back!r} != {original!r}")
    else:
        fail(f"unknown mode {mode}")
    for message in failures:
        print(message)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
