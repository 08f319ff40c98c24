#!/usr/bin/env python3
"""Checks an ODT or DOCX package with the clients people open it in.

  office_check.py inspect PACKAGE
      Loads the package with python3-odf or python3-docx and prints, as JSON,
      its page, header and footer, paragraphs with their tab stops, fields,
      pictures and any part the manifest does not list.
  office_check.py text PACKAGE        the office suite's plain-text export
  office_check.py pages PACKAGE       its PDF, as JSON: the text of each page
  office_check.py page-counts PACKAGE...
                        the suite's PDF of each, in one call, as JSON: each
                        package's name and its number of pages
  office_check.py check PACKAGE [--expect JSON] [--words TEXTFILE]
                        [--every-page TEXT]... [--page-count N]
      --expect      JSON (inline, or @FILE) that the inspect report must
                    contain: objects key by key, lists as ordered subsequences
      --words       the text export must hold the words of TEXTFILE, numbers
                    aside (fields show page numbers and dates there)
      --every-page  each PDF page must contain TEXT, with {page} replaced by
                    the page's number
  office_check.py renditions CHECKS.json
      Prints every package CHECKS names in one call of the suite and checks
      where words fall, pages and faces (see renditions()); prints what it
      measured as JSON, then the problems.
  office_check.py onpage LIST
      LIST names, a pair a line, "TEXTFILE PACKAGE": every package is printed
      by the suite in one call, and all words of its TEXTFILE must be on its
      pages (or, where a narrow column breaks a long word, all its
      characters, white space aside). Prints, as JSON lines, per package the
      words expected and found on the pages.
  office_check.py selftest            the harness on hand-made packages
  office_check.py sample DIR
      The parts of those packages, for a packager to zip: DIR/odt and
      DIR/docx hold the parts and ORDER (their names, in order), and
      DIR/expect.json what check --expect should find in either.

Exit status: 0 when all holds; 1 with the problems on stdout; 77 when a
client is missing, saying which (under CI=true as root a missing client is
a failure instead). The office suite is only ever given a copy of a ZIP
package whose type is ODT or DOCX, each call with a fresh profile of its
own, so calls can run side by side.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

SKIP = 77
ODT_MIMETYPE = "application/vnd.oasis.opendocument.text"
OFFICE_TIMEOUT = 180


class Missing(Exception):
    """A client that is not installed."""


class Problem(Exception):
    """The package or the harness's input is wrong."""


def under_ci():
    return os.environ.get("CI") == "true" and os.geteuid() == 0


def import_clients(kind):
    """python3-odf or python3-docx. A Python of its own (such as a version
    manager's) may not see Debian's modules: then the system one is tried."""
    name = "odf.opendocument" if kind == "odt" else "docx"
    try:
        return __import__(name, fromlist=["_"])
    except ImportError:
        system = "/usr/bin/python3"
        if (os.path.exists(system) and os.path.realpath(sys.executable) !=
                os.path.realpath(system) and not os.environ.get("MSW_REEXEC")):
            os.environ["MSW_REEXEC"] = "1"
            os.execv(system, [system] + sys.argv)
        raise Missing("python3-odf" if kind == "odt" else "python3-docx")


def need_program(name, package):
    path = shutil.which(name)
    if not path:
        raise Missing("%s (%s)" % (name, package))
    return path


# ---- Package type ------------------------------------------------------------

def package_kind(path):
    """'odt' or 'docx' from the package's content, never its name."""
    try:
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
            if names and names[0] == "mimetype":
                if z.read("mimetype").decode("ascii", "replace") == ODT_MIMETYPE:
                    return "odt"
            if "[Content_Types].xml" in names and "word/document.xml" in names:
                return "docx"
    except (zipfile.BadZipFile, OSError) as e:
        raise Problem("%s is not a ZIP package: %s" % (path, e))
    raise Problem("%s is neither an ODT nor a DOCX package" % path)


# ---- Units -------------------------------------------------------------------

TWIPS_PER = {"in": 1440.0, "cm": 1440 / 2.54, "mm": 144 / 2.54, "pt": 20.0,
             "pc": 240.0, "px": 15.0}


def twips(length):
    """'1.25in', '2.54cm', ... as whole twips; None when absent."""
    if length is None:
        return None
    m = re.fullmatch(r"\s*(-?[0-9.]+)\s*([a-z]+)\s*", length)
    if not m or m.group(2) not in TWIPS_PER:
        raise Problem("unreadable length %r" % length)
    return round(float(m.group(1)) * TWIPS_PER[m.group(2)])


# ---- ODT ---------------------------------------------------------------------

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
    "draw": "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
    "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
    "xlink": "http://www.w3.org/1999/xlink",
    "manifest": "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0",
}
CONFIG = "urn:oasis:names:tc:opendocument:xmlns:config:1.0"


def q(name):
    prefix, local = name.split(":")
    return "{%s}%s" % (NS[prefix], local)


def attr(e, name, default=None):
    return e.get(q(name), default)


ODT_FIELDS = {"page-number", "page-count", "date", "time", "chapter", "title",
              "subject", "author-name", "file-name", "sequence"}


class OdtStyles:
    """Paragraph styles of one scope (content.xml or styles.xml) over the
    common styles, for tab stops through parent styles. Positions are
    reported from the page margin: where the package counts them from the
    paragraph's indent (TabsRelativeToIndent, true unless set), the indent
    is added."""

    def __init__(self, common, automatic, relative=True):
        self.common, self.automatic = common, automatic
        self.relative = relative

    def chain(self, name):
        """The style and its parents, nearest first."""
        seen = set()
        while name and name not in seen:
            seen.add(name)
            style = self.automatic.get(name) or self.common.get(name)
            if style is None:
                return
            yield style
            name = attr(style, "style:parent-style-name")

    def tabs(self, name):
        props = [s.find(q("style:paragraph-properties"))
                 for s in self.chain(name)]
        props = [p for p in props if p is not None]
        stops = next((p.find(q("style:tab-stops")) for p in props
                      if p.find(q("style:tab-stops")) is not None), None)
        if stops is None:
            return []
        indent = next((attr(p, "fo:margin-left") for p in props
                       if attr(p, "fo:margin-left") is not None), "0pt")
        shift = twips(indent) if self.relative else 0
        tabs = [odt_tab(t) for t in stops.findall(q("style:tab-stop"))]
        for t in tabs:
            t["position"] += shift
        return tabs


def odt_tab(t):
    kind = attr(t, "style:type", "left")
    leader_style = attr(t, "style:leader-style", "none")
    leader = attr(t, "style:leader-text")
    if leader is None:
        leader = "" if leader_style == "none" else " "
    tab = {"position": twips(attr(t, "style:position")),
           "kind": "decimal" if kind == "char" else kind, "leader": leader}
    if kind == "char":
        tab["char"] = attr(t, "style:char")
    return tab


def odt_text(e):
    """What a paragraph shows: tabs as \\t, line breaks as \\n, fields with
    the text they hold. (Page breaks are paragraph properties here.)"""
    out = [e.text or ""]
    for c in e:
        tag = c.tag
        if tag == q("text:tab"):
            out.append("\t")
        elif tag == q("text:line-break"):
            out.append("\n")
        elif tag == q("text:s"):
            out.append(" " * int(attr(c, "text:c", "1")))
        elif tag not in (q("draw:frame"), q("office:annotation")):
            out.append(odt_text(c))
        out.append(c.tail or "")
    return "".join(out)


def odt_flow(root, flow, styles, report):
    """Paragraphs, fields and pictures of one header, footer or body."""
    texts = []
    for p in root.iter():
        if p.tag in (q("text:p"), q("text:h")):
            text = odt_text(p)
            texts.append(text)
            report["paragraphs"].append({
                "flow": flow, "text": text,
                "tabs": styles.tabs(attr(p, "text:style-name"))})
        local = p.tag.split("}")[-1]
        if p.tag.startswith("{%s}" % NS["text"]) and local in ODT_FIELDS:
            report["fields"].append({
                "flow": flow, "kind": local,
                "fixed": attr(p, "text:fixed") == "true",
                "text": odt_text(p)})
        if p.tag == q("draw:frame"):
            image = p.find(q("draw:image"))
            report["pictures"].append({
                "flow": flow,
                "part": attr(image, "xlink:href") if image is not None else None,
                "width": twips(attr(p, "svg:width")),
                "height": twips(attr(p, "svg:height"))})
    return "\n".join(texts)


def inspect_odt(path):
    odf = import_clients("odt")
    report = {"format": "odt", "problems": [], "paragraphs": [], "fields": [],
              "pictures": []}
    try:
        odf.load(path)  # the client's own reading must succeed
    except Exception as e:  # it raises whatever its parser met
        report["problems"].append("python3-odf cannot load it: %s" % e)
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        parts = {n: ET.fromstring(z.read(n)) for n in
                 ("content.xml", "styles.xml", "META-INF/manifest.xml")
                 if n in names}
        sizes = {i.filename: i.file_size for i in z.infolist()}
    for n in ("content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"):
        if n not in names:
            report["problems"].append("no %s" % n)
    content, styles = parts.get("content.xml"), parts.get("styles.xml")
    if content is None or styles is None:
        return report

    def named(root, where):
        block = root.find(q(where))
        found = {}
        if block is not None:
            for s in block.findall(q("style:style")):
                found[attr(s, "style:name")] = s
        return found

    relative = True
    if "settings.xml" in names:
        with zipfile.ZipFile(path) as z:
            settings = ET.fromstring(z.read("settings.xml"))
        for item in settings.iter("{%s}config-item" % CONFIG):
            if item.get("{%s}name" % CONFIG) == "TabsRelativeToIndent":
                relative = (item.text or "").strip() != "false"
    common = named(styles, "office:styles")
    body_styles = OdtStyles(common, named(content, "office:automatic-styles"),
                            relative)
    page_styles = OdtStyles(common, named(styles, "office:automatic-styles"),
                            relative)
    layouts = {attr(l, "style:name"): l for l in
               styles.iter(q("style:page-layout"))}
    # Columns may be the page's, or those of a section the body starts in.
    body_columns = None
    text = content.find(q("office:body") + "/" + q("office:text"))
    first = text[0] if text is not None and len(text) else None
    if first is not None and first.tag == q("text:section"):
        name = attr(first, "text:style-name")
        for where in (common, named(content, "office:automatic-styles")):
            if name in where:
                found = where[name].find(q("style:section-properties") +
                                         "/" + q("style:columns"))
                if found is not None:
                    body_columns = int(attr(found, "fo:column-count", "1"))

    masters = []
    for m in styles.iter(q("style:master-page")):
        entry = {"name": attr(m, "style:name")}
        layout = layouts.get(attr(m, "style:page-layout-name"))
        props = layout.find(q("style:page-layout-properties")) \
            if layout is not None else None
        if props is not None:
            columns = props.find(q("style:columns"))
            margins = {side: twips(attr(props, "fo:margin-" + side))
                       for side in ("top", "bottom", "left", "right")}
            # The body's margins: a header or footer takes its least
            # height (and, without dynamic spacing, its spacing) from the
            # body; the page's own margin is then the header's distance.
            distances = {}
            for part, side, gap in (("header", "top", "bottom"),
                                    ("footer", "bottom", "top")):
                if m.find(q("style:" + part)) is None:
                    continue
                hf = layout.find(q("style:%s-style" % part) + "/" +
                                 q("style:header-footer-properties"))
                if hf is None:
                    continue
                distances[part] = margins[side]
                margins[side] += twips(attr(hf, "fo:min-height", "0pt"))
                if attr(hf, "style:dynamic-spacing") != "true":
                    margins[side] += twips(attr(hf, "fo:margin-" + gap, "0pt"))
            entry["page"] = {
                "width": twips(attr(props, "fo:page-width")),
                "height": twips(attr(props, "fo:page-height")),
                "margins": margins, "distances": distances,
                "columns": int(attr(columns, "fo:column-count", "1"))
                if columns is not None else body_columns or 1}
        for part in ("header", "footer", "header-first", "footer-first"):
            e = m.find(q("style:" + part))
            shown = e is not None and attr(e, "style:display", "true") != "false"
            flow = part.split("-")[0] + ("_first" if "-" in part else "")
            entry[flow] = odt_flow(e, flow, page_styles, report) \
                if shown else None
        masters.append(entry)
    report["masters"] = masters
    if masters:
        first = next((m for m in masters if m["name"] == "Standard"),
                     masters[0])
        report.update({k: first.get(k) for k in
                       ("page", "header", "footer", "header_first",
                        "footer_first")})
    body = content.find(q("office:body") + "/" + q("office:text"))
    if body is None:
        report["problems"].append("content.xml has no office:text body")
    else:
        odt_flow(body, "body", body_styles, report)

    listed = set()
    manifest = parts.get("META-INF/manifest.xml")
    if manifest is not None:
        for e in manifest.iter(q("manifest:file-entry")):
            listed.add(attr(e, "manifest:full-path"))
    files = [n for n in names if not n.endswith("/")]
    report["unlisted_parts"] = sorted(
        n for n in files if n not in listed and n not in
        ("mimetype", "META-INF/manifest.xml"))
    report["missing_parts"] = sorted(
        n for n in listed if n != "/" and not n.endswith("/") and
        n not in names)
    for p in report["pictures"]:
        p["bytes"] = sizes.get(p["part"]) if p["part"] else None
    return report


# ---- DOCX --------------------------------------------------------------------

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
DOCX_LEADERS = {"none": "", "dot": ".", "hyphen": "-", "underscore": "_",
                "middleDot": "\u00b7", "heavy": "heavy"}
EMU_PER_TWIP = 635


def w(name):
    return "{%s}%s" % (W, name)


def docx_tabs(paragraph):
    """Tab stops through the style chain, then the paragraph's own; a
    'clear' stop removes an inherited one."""
    chain = []
    style = paragraph.style
    while style is not None:
        chain.insert(0, style.paragraph_format.tab_stops)
        style = style.base_style
    chain.append(paragraph.paragraph_format.tab_stops)
    stops = {}
    for tab_stops in chain:
        for t in tab_stops:
            x = t._element
            position = int(x.get(w("pos")))
            kind = x.get(w("val"))
            if kind == "clear":
                stops.pop(position, None)
                continue
            leader = x.get(w("leader"), "none")
            stops[position] = {"position": position, "kind": kind,
                               "leader": DOCX_LEADERS.get(leader, leader)}
    return [stops[p] for p in sorted(stops)]


def docx_text(p):
    """As odt_text; a page break is \\f."""
    out = []
    for e in p.iter():
        if e.tag == w("t"):
            out.append(e.text or "")
        elif e.tag == w("tab") and e.getparent().tag == w("r"):
            out.append("\t")
        elif e.tag == w("br") and e.get(w("type")) == "page":
            out.append("\f")
        elif e.tag in (w("br"), w("cr")):
            out.append("\n")
    return "".join(out)


def docx_flow(container, flow, part, report, sizes):
    texts = []
    for p in container.paragraphs:
        text = docx_text(p._p)
        texts.append(text)
        report["paragraphs"].append(
            {"flow": flow, "text": text, "tabs": docx_tabs(p)})
    root = container._element
    for f in root.iter(w("fldSimple")):
        report["fields"].append(docx_field(
            flow, f.get(w("instr"), ""), f.get(w("fldLock")), docx_text(f)))
    # Complex fields: begin, instruction runs, separate, result, end.
    state, instr, lock, shown = None, "", None, ""
    for e in root.iter(w("fldChar"), w("instrText"), w("t")):
        if e.tag == w("fldChar"):
            kind = e.get(w("fldCharType"))
            if kind == "begin":
                state, instr, lock, shown = "instr", "", e.get(w("fldLock")), ""
            elif kind == "separate":
                state = "result"
            elif kind == "end" and state:
                report["fields"].append(docx_field(flow, instr, lock, shown))
                state = None
        elif e.tag == w("instrText") and state == "instr":
            instr += e.text or ""
        elif e.tag == w("t") and state == "result":
            shown += e.text or ""
    for drawing in root.iter("{%s}inline" % WP, "{%s}anchor" % WP):
        extent = drawing.find("{%s}extent" % WP)
        blip = next(drawing.iter("{%s}blip" % A), None)
        target = None
        if blip is not None:
            rid = blip.get("{%s}embed" % R)
            related = part.related_parts.get(rid)
            target = related.partname.lstrip("/") if related is not None \
                else None
        report["pictures"].append({
            "flow": flow, "part": target, "bytes": sizes.get(target),
            "width": round(int(extent.get("cx")) / EMU_PER_TWIP)
            if extent is not None else None,
            "height": round(int(extent.get("cy")) / EMU_PER_TWIP)
            if extent is not None else None})
    return "\n".join(texts)


def docx_field(flow, instr, lock, shown):
    words = instr.split()
    word = words[0].upper() if words else ""
    kind = {"PAGE": "page-number", "NUMPAGES": "page-count",
            "DATE": "date", "TIME": "time"}.get(word, word.lower())
    return {"flow": flow, "kind": kind, "instruction": instr.strip(),
            "fixed": lock in ("1", "true", "on"), "text": shown}


def inspect_docx(path):
    docx = import_clients("docx")
    report = {"format": "docx", "problems": [], "paragraphs": [],
              "fields": [], "pictures": []}
    with zipfile.ZipFile(path) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        sizes = {i.filename: i.file_size for i in z.infolist()}
        types = ET.fromstring(z.read("[Content_Types].xml"))
    defaults = {e.get("Extension", "").lower()
                for e in types.iter("{%s}Default" % CT)}
    overrides = {e.get("PartName", "").lstrip("/")
                 for e in types.iter("{%s}Override" % CT)}
    report["unlisted_parts"] = sorted(
        n for n in names if n != "[Content_Types].xml" and n not in overrides
        and n.rsplit(".", 1)[-1].lower() not in defaults)
    report["missing_parts"] = sorted(o for o in overrides if o not in names)
    try:
        document = docx.Document(path)
    except Exception as e:  # it raises whatever its parser met
        report["problems"].append("python3-docx cannot load it: %s" % e)
        return report
    sections = []
    for s in document.sections:
        cols = s._sectPr.find(w("cols"))
        entry = {
            "page": {
                "width": s.page_width.twips if s.page_width else None,
                "height": s.page_height.twips if s.page_height else None,
                "margins": {side: getattr(s, side + "_margin").twips
                            if getattr(s, side + "_margin") is not None
                            else None
                            for side in ("top", "bottom", "left", "right")},
                "columns": int(cols.get(w("num"), "1"))
                if cols is not None else 1},
            "title_page": bool(s.different_first_page_header_footer)}
        for flow, hf in (("header", s.header), ("footer", s.footer)):
            entry[flow] = None if hf.is_linked_to_previous else \
                docx_flow(hf, flow, hf.part, report, sizes)
        if entry["title_page"]:
            for flow, hf in (("header_first", s.first_page_header),
                             ("footer_first", s.first_page_footer)):
                entry[flow] = None if hf.is_linked_to_previous else \
                    docx_flow(hf, flow, hf.part, report, sizes)
        sections.append(entry)
    report["sections"] = sections
    if sections:
        report.update({k: sections[0].get(k) for k in
                       ("page", "header", "footer", "title_page",
                        "header_first", "footer_first")})
    docx_flow(document, "body", document.part, report, sizes)
    return report


def inspect(path):
    kind = package_kind(path)
    return inspect_odt(path) if kind == "odt" else inspect_docx(path)


# ---- The office suite ---------------------------------------------------------

def office_convert(path, target):
    """The package converted by the suite to `target` ('txt' or 'pdf'),
    as bytes. The suite works on a private copy, with a fresh profile."""
    kind = package_kind(path)  # refuses anything but ODT and DOCX
    soffice = need_program("soffice", "libreoffice-writer-nogui")
    work = tempfile.mkdtemp(prefix="office_check_")
    try:
        source = os.path.join(work, "package." + kind)
        shutil.copyfile(path, source)
        filters = {"txt": "txt:Text (encoded):UTF8", "pdf": "pdf"}
        command = [soffice, "--headless", "--norestore", "--nolockcheck",
                   "-env:UserInstallation=file://" + os.path.join(work,
                                                                 "profile"),
                   "--convert-to", filters[target], "--outdir",
                   os.path.join(work, "out"), source]
        try:
            run = subprocess.run(command, capture_output=True,
                                 timeout=OFFICE_TIMEOUT,
                                 env=dict(os.environ, HOME=work))
        except subprocess.TimeoutExpired:
            raise Problem("soffice did not finish converting to %s within "
                          "%d s" % (target, OFFICE_TIMEOUT))
        result = os.path.join(work, "out", "package." + target)
        if run.returncode != 0 or not os.path.exists(result):
            raise Problem("soffice could not convert to %s (status %d): %s" %
                          (target, run.returncode,
                           run.stderr.decode("utf-8", "replace").strip()))
        with open(result, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def office_page_counts(paths):
    """The number of pages the suite prints each package on, from one
    process for all of them."""
    soffice = need_program("soffice", "libreoffice-writer-nogui")
    pdfinfo = need_program("pdfinfo", "poppler-utils")
    work = tempfile.mkdtemp(prefix="office_check_")
    try:
        sources = []
        for n, path in enumerate(paths):
            source = os.path.join(work, "p%d.%s" % (n, package_kind(path)))
            shutil.copyfile(path, source)
            sources.append(source)
        command = [soffice, "--headless", "--norestore", "--nolockcheck",
                   "-env:UserInstallation=file://" + os.path.join(work,
                                                                 "profile"),
                   "--convert-to", "pdf", "--outdir",
                   os.path.join(work, "out")] + sources
        try:
            subprocess.run(command, capture_output=True,
                           timeout=OFFICE_TIMEOUT, env=dict(os.environ,
                                                            HOME=work))
        except subprocess.TimeoutExpired:
            raise Problem("soffice did not finish within %d s" %
                          OFFICE_TIMEOUT)
        counts = {}
        for n, path in enumerate(paths):
            result = os.path.join(work, "out", "p%d.pdf" % n)
            if not os.path.exists(result):
                raise Problem("soffice could not print %s" % path)
            info = subprocess.run([pdfinfo, result], capture_output=True,
                                  timeout=60).stdout.decode("utf-8", "replace")
            pages = re.search(r"^Pages:\s+(\d+)", info, re.M)
            counts[os.path.basename(path)] = int(pages.group(1)) if pages else 0
        return counts
    finally:
        shutil.rmtree(work, ignore_errors=True)


def office_text(path):
    return office_convert(path, "txt").decode("utf-8").lstrip("\ufeff")


def office_pages(path):
    pdftotext = need_program("pdftotext", "poppler-utils")
    pdf = office_convert(path, "pdf")
    with tempfile.TemporaryDirectory(prefix="office_check_") as work:
        name = os.path.join(work, "package.pdf")
        with open(name, "wb") as f:
            f.write(pdf)
        # pdftotext ends every page with a form feed.
        run = subprocess.run([pdftotext, "-layout", "-enc", "UTF-8", name,
                              "-"], capture_output=True, timeout=120)
        if run.returncode != 0:
            raise Problem("pdftotext failed: %s" %
                          run.stderr.decode("utf-8", "replace").strip())
    pages = run.stdout.decode("utf-8").split("\f")
    return pages[:-1] if pages and pages[-1].strip() == "" else pages


# ---- Printed pages, many packages in one call ---------------------------------

def office_print_many(paths):
    """Each package printed to PDF by one call of the suite (it is slow to
    start): {path: pdf bytes}."""
    soffice = need_program("soffice", "libreoffice-writer-nogui")
    work = tempfile.mkdtemp(prefix="office_check_")
    try:
        names = {}
        for n, path in enumerate(paths):
            kind = package_kind(path)  # refuses anything but ODT and DOCX
            source = os.path.join(work, "p%d.%s" % (n, kind))
            shutil.copyfile(path, source)
            names[path] = source
        command = [soffice, "--headless", "--norestore", "--nolockcheck",
                   "-env:UserInstallation=file://" + os.path.join(work,
                                                                 "profile"),
                   "--convert-to", "pdf", "--outdir",
                   os.path.join(work, "out")] + list(names.values())
        try:
            run = subprocess.run(command, capture_output=True,
                                 timeout=OFFICE_TIMEOUT,
                                 env=dict(os.environ, HOME=work))
        except subprocess.TimeoutExpired:
            raise Problem("soffice did not finish printing within %d s" %
                          OFFICE_TIMEOUT)
        out = {}
        for path, source in names.items():
            pdf = os.path.join(work, "out", os.path.splitext(
                os.path.basename(source))[0] + ".pdf")
            if not os.path.exists(pdf):
                raise Problem("soffice could not print %s (status %d): %s" %
                              (path, run.returncode, run.stderr.decode(
                                  "utf-8", "replace").strip()))
            with open(pdf, "rb") as f:
                out[path] = f.read()
        return out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def pdf_text(pdf):
    pdftotext = need_program("pdftotext", "poppler-utils")
    with tempfile.TemporaryDirectory(prefix="office_check_") as work:
        name = os.path.join(work, "package.pdf")
        with open(name, "wb") as f:
            f.write(pdf)
        run = subprocess.run([pdftotext, "-enc", "UTF-8", name, "-"],
                             capture_output=True, timeout=120)
        if run.returncode != 0:
            raise Problem("pdftotext failed: %s" %
                          run.stderr.decode("utf-8", "replace").strip())
    return run.stdout.decode("utf-8")


def words_on_pages(expected_text, page_text):
    """(words expected, of them found on the pages, whether all characters
    of the expected words, white space aside, are there). Runs of tab
    leaders on the pages separate words."""
    from collections import Counter
    leaders = re.compile(r"([._=\-])\1+")
    want = words(leaders.sub(" ", expected_text))
    shown = words(leaders.sub(" ", page_text))
    have = Counter(shown)
    found = 0
    for word in want:
        if have[word] > 0:
            have[word] -= 1
            found += 1
    # A column narrower than a word breaks it, and the lines of narrow
    # columns may be read across the page: every character must still be
    # there, as many times as the text has it.
    chars_want = Counter("".join(want))
    chars_have = Counter("".join(shown))
    all_chars = all(chars_have[c] >= n for c, n in chars_want.items())
    return len(want), found, all_chars


def onpage(list_file):
    with open(list_file, encoding="utf-8") as f:
        pairs = [line.split(" ", 1) for line in f.read().splitlines() if line]
    pdfs = office_print_many([p for _, p in pairs])
    problems = []
    for text_file, package in pairs:
        with open(text_file, encoding="utf-8") as f:
            expected = f.read()
        total, found, chars_all = words_on_pages(expected,
                                                 pdf_text(pdfs[package]))
        print(json.dumps({"package": package, "words": total, "found": found,
                          "allCharacters": chars_all}))
        if found < total and not chars_all:
            problems.append("%s: %d of %d words on its pages" %
                            (package, found, total))
    return problems


def pdf_facts(pdf):
    """Pages, the faces used (subset prefixes dropped) and every word with
    its box: {"pages": N, "fonts": [...], "words": [(page, x0, y0, x1, y1,
    text)]}."""
    pdftotext = need_program("pdftotext", "poppler-utils")
    pdffonts = need_program("pdffonts", "poppler-utils")
    with tempfile.TemporaryDirectory(prefix="office_check_") as work:
        name = os.path.join(work, "p.pdf")
        with open(name, "wb") as f:
            f.write(pdf)
        boxes = subprocess.run([pdftotext, "-bbox", name, "-"],
                               capture_output=True, timeout=120)
        fonts = subprocess.run([pdffonts, name], capture_output=True,
                               timeout=120)
    if boxes.returncode != 0 or fonts.returncode != 0:
        raise Problem("poppler could not read the suite's PDF")
    root = ET.fromstring(boxes.stdout)
    words, pages = [], 0
    for page in root.iter("{http://www.w3.org/1999/xhtml}page"):
        pages += 1
        for word in page.iter("{http://www.w3.org/1999/xhtml}word"):
            words.append((pages, float(word.get("xMin")),
                          float(word.get("yMin")), float(word.get("xMax")),
                          float(word.get("yMax")), word.text or ""))
    names = set()
    for line in fonts.stdout.decode("utf-8", "replace").splitlines()[2:]:
        if line.split():
            names.add(line.split()[0].split("+")[-1])
    return {"pages": pages, "fonts": sorted(names), "words": words}


def first_word(facts, text, page=1, ending=False):
    """The first word on `page` that is `text` (or ends in it: leaders
    join the word before a tab to the one after it)."""
    return next((w for w in facts["words"] if w[0] == page and
                 (w[5].endswith(text) if ending else w[5] == text)), None)


def renditions(checks):
    """Checks on printed pages, every package printed in one call. `checks`:
      pairs: [{"name", "odt", "docx", "heights": [WORD...]}]: the same
             number of pages and the same faces from both, and each WORD's
             first line on page 1 at the same height within 1 pt
      right: [{"package", "word", "x"}]: the first word on page 1 ending
             in WORD ends at x, 1 pt
      left:  [{"package", "word", "x"}]: WORD on page 1 begins at x, 1 pt
      at:    [{"package", "word", "y"}]: WORD's top on page 1 at y, 1 pt
      faces: [{"package", "all": SUBSTRING}]: every face used has it
      text:  [{"package", "has": TEXT}]: the words hold TEXT
    Returns the problems and, per package, pages, faces and the heights."""
    packages = set()
    for p in checks.get("pairs", []):
        packages.update((p["odt"], p["docx"]))
    for key in ("right", "left", "at", "faces", "text"):
        packages.update(c["package"] for c in checks.get(key, []))
    pdfs = office_print_many(sorted(packages))
    facts = {path: pdf_facts(pdf) for path, pdf in pdfs.items()}
    problems, report = [], {}
    name = os.path.basename
    for p in checks.get("pairs", []):
        odt, docx = facts[p["odt"]], facts[p["docx"]]
        entry = report.setdefault(p["name"], {})
        entry.update({"pages": [odt["pages"], docx["pages"]],
                      "fonts": [odt["fonts"], docx["fonts"]]})
        if odt["pages"] != docx["pages"]:
            problems.append("%s: %d pages from ODT, %d from DOCX" %
                            (p["name"], odt["pages"], docx["pages"]))
        if odt["fonts"] != docx["fonts"]:
            problems.append("%s: faces %s from ODT, %s from DOCX" %
                            (p["name"], odt["fonts"], docx["fonts"]))
        for word in p.get("heights", []):
            a, b = first_word(odt, word), first_word(docx, word)
            entry[word] = [a and a[2], b and b[2]]
            if a is None or b is None:
                problems.append("%s: %r not on page 1 of both" %
                                (p["name"], word))
            elif abs(a[2] - b[2]) > 1:
                problems.append("%s: %r at %.1f pt in the ODT, %.1f in the "
                                "DOCX" % (p["name"], word, a[2], b[2]))
    for c in checks.get("right", []):
        w = first_word(facts[c["package"]], c["word"], ending=True)
        if w is None or abs(w[3] - c["x"]) > 1:
            problems.append("%s: %r ends at %s, not %s" % (
                name(c["package"]), c["word"], w and round(w[3], 2), c["x"]))
    for c in checks.get("left", []):
        w = first_word(facts[c["package"]], c["word"])
        if w is None or abs(w[1] - c["x"]) > 1:
            problems.append("%s: %r begins at %s, not %s" % (
                name(c["package"]), c["word"], w and round(w[1], 2), c["x"]))
    for c in checks.get("at", []):
        w = first_word(facts[c["package"]], c["word"])
        if w is None or abs(w[2] - c["y"]) > 1:
            problems.append("%s: %r starts at %s, not %s" % (
                name(c["package"]), c["word"], w and round(w[2], 2), c["y"]))
    for c in checks.get("faces", []):
        fonts = facts[c["package"]]["fonts"]
        if not fonts or any(c["all"] not in f for f in fonts):
            problems.append("%s: faces %s, not all %s" %
                            (name(c["package"]), fonts, c["all"]))
    for c in checks.get("text", []):
        shown = " ".join(w[5] for w in facts[c["package"]]["words"])
        if c["has"] not in shown:
            problems.append("%s: %r not in %r" %
                            (name(c["package"]), c["has"], shown[:200]))
    return problems, report


# ---- Checks -----------------------------------------------------------------

def contains(actual, expected, where="report"):
    """Problems where `expected` is not within `actual`."""
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            return ["%s: expected an object, found %r" % (where, actual)]
        problems = []
        for k, v in expected.items():
            if k not in actual:
                problems.append("%s: no %r" % (where, k))
            else:
                problems += contains(actual[k], v, "%s.%s" % (where, k))
        return problems
    if isinstance(expected, list):
        if not isinstance(actual, list):
            return ["%s: expected a list, found %r" % (where, actual)]
        at = 0
        for n, item in enumerate(expected):
            while at < len(actual) and contains(actual[at], item):
                at += 1
            if at == len(actual):
                return ["%s: no item (in order) matching item %d, %s" %
                        (where, n, json.dumps(item, ensure_ascii=False))]
            at += 1
        return []
    if actual != expected:
        return ["%s: expected %r, found %r" % (where, expected, actual)]
    return []


def words(text):
    """The words of a text with numbers left out, and the '#' the text
    rendering shows for a page number."""
    out = []
    for token in text.split():
        token = re.sub(r"[0-9#]", "", token)
        if re.search(r"\w", token):
            out.append(token)
    return out


def compare_words(shown, expected):
    a, b = words(shown), words(expected)
    if a == b:
        return []
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y),
              min(len(a), len(b)))
    return ["the office text differs from the expected words at word %d:\n"
            "  office:   %s\n  expected: %s" %
            (at, " ".join(a[max(0, at - 5):at + 8]),
             " ".join(b[max(0, at - 5):at + 8]))]


def check(path, expect=None, words_file=None, every_page=(), page_count=None):
    problems = []
    report = inspect(path)
    problems += report["problems"]
    for key in ("unlisted_parts", "missing_parts"):
        if report.get(key):
            problems.append("%s: %s" % (key.replace("_", " "),
                                        ", ".join(report[key])))
    if expect is not None:
        problems += contains(report, expect)
    if words_file is not None:
        with open(words_file, encoding="utf-8") as f:
            problems += compare_words(office_text(path), f.read())
    if every_page or page_count is not None:
        pages = office_pages(path)
        if page_count is not None and len(pages) != page_count:
            problems.append("%d pages, expected %d" % (len(pages), page_count))
        for n, page in enumerate(pages, 1):
            for text in every_page:
                want = text.replace("{page}", str(n))
                if want not in " ".join(page.split()):
                    problems.append("page %d does not show %r:\n%s" %
                                    (n, want, page))
    return problems


# ---- Self test --------------------------------------------------------------

def odt_package(path, extra_parts=()):
    """Two pages with a header holding a page-number field and a footer; a
    paragraph with a dotted right tab and a decimal tab, a fixed date, a
    picture, and a page break."""
    png = png_pixel()
    styles = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles xmlns:office="%(office)s" xmlns:style="%(style)s"
 xmlns:text="%(text)s" xmlns:fo="%(fo)s" office:version="1.3">
<office:styles>
 <style:style style:name="Standard" style:family="paragraph"/>
 <style:style style:name="Tabbed" style:family="paragraph"
  style:parent-style-name="Standard"><style:paragraph-properties>
  <style:tab-stops>
   <style:tab-stop style:position="1in" style:type="right"
    style:leader-style="dotted" style:leader-text="."/>
   <style:tab-stop style:position="2in" style:type="char" style:char="."/>
  </style:tab-stops></style:paragraph-properties></style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="pm1"><style:page-layout-properties
  fo:page-width="8.5in" fo:page-height="11in" fo:margin-top="1in"
  fo:margin-bottom="1in" fo:margin-left="1.25in" fo:margin-right="1.25in">
  <style:columns fo:column-count="1"/></style:page-layout-properties>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="pm1">
  <style:header><text:p>Harness head <text:page-number
   text:select-page="current">1</text:page-number></text:p></style:header>
  <style:footer><text:p>Harness foot</text:p></style:footer>
 </style:master-page>
</office:master-styles>
</office:document-styles>""" % NS
    content = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="%(office)s" xmlns:style="%(style)s"
 xmlns:text="%(text)s" xmlns:fo="%(fo)s" xmlns:draw="%(draw)s"
 xmlns:svg="%(svg)s" xmlns:xlink="%(xlink)s" office:version="1.3">
<office:automatic-styles>
 <style:style style:name="P1" style:family="paragraph"
  style:parent-style-name="Standard">
  <style:paragraph-properties fo:break-before="page"/></style:style>
</office:automatic-styles>
<office:body><office:text>
 <text:p text:style-name="Tabbed">Alpha<text:tab/>beta<text:tab/>3.25</text:p>
 <text:p>Dated <text:date text:fixed="true"
  text:date-value="2000-01-02">2000-01-02</text:date></text:p>
 <text:p><draw:frame draw:name="p1" text:anchor-type="as-char"
  svg:width="0.5in" svg:height="0.25in"><draw:image
  xlink:href="Pictures/p1.png" xlink:type="simple"/></draw:frame></text:p>
 <text:p text:style-name="P1">Gamma delta</text:p>
</office:text></office:body>
</office:document-content>""" % NS
    manifest = """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="%(manifest)s" manifest:version="1.3">
 <manifest:file-entry manifest:full-path="/" manifest:version="1.3"
  manifest:media-type="%(mime)s"/>
 <manifest:file-entry manifest:full-path="content.xml"
  manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="styles.xml"
  manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="meta.xml"
  manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="Pictures/p1.png"
  manifest:media-type="image/png"/>
</manifest:manifest>""" % dict(NS, mime=ODT_MIMETYPE)
    meta = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-meta xmlns:office="%(office)s" office:version="1.3">
<office:meta/></office:document-meta>""" % NS
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), ODT_MIMETYPE)
        for name, data in (("content.xml", content), ("styles.xml", styles),
                           ("meta.xml", meta), ("Pictures/p1.png", png),
                           ("META-INF/manifest.xml", manifest)) + \
                tuple(extra_parts):
            z.writestr(name, data, zipfile.ZIP_DEFLATED)


def docx_package(path, extra_parts=()):
    """The same document as DOCX: header with a PAGE field, footer, a
    locked DATE field, the two tab stops (in the style), a picture and the
    page break."""
    png = png_pixel()
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    main = "application/vnd.openxmlformats-officedocument.wordprocessingml"
    types = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="%(ct)s">
 <Default Extension="rels"
  ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
 <Default Extension="xml" ContentType="application/xml"/>
 <Default Extension="png" ContentType="image/png"/>
 <Override PartName="/word/document.xml"
  ContentType="%(main)s.document.main+xml"/>
 <Override PartName="/word/styles.xml" ContentType="%(main)s.styles+xml"/>
 <Override PartName="/word/header1.xml" ContentType="%(main)s.header+xml"/>
 <Override PartName="/word/footer1.xml" ContentType="%(main)s.footer+xml"/>
</Types>""" % {"ct": CT, "main": main}
    root_rels = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="%s"><Relationship Id="rId1"
 Type="%s/officeDocument" Target="word/document.xml"/></Relationships>""" % (
        pkg, rel)
    doc_rels = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="%(pkg)s">
 <Relationship Id="rId1" Type="%(rel)s/styles" Target="styles.xml"/>
 <Relationship Id="rId2" Type="%(rel)s/header" Target="header1.xml"/>
 <Relationship Id="rId3" Type="%(rel)s/footer" Target="footer1.xml"/>
 <Relationship Id="rId4" Type="%(rel)s/image" Target="media/image1.png"/>
</Relationships>""" % {"pkg": pkg, "rel": rel}
    ns = 'xmlns:w="%s" xmlns:r="%s"' % (W, R)
    styles = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles %s>
 <w:style w:type="paragraph" w:default="1" w:styleId="Normal">
  <w:name w:val="Normal"/></w:style>
 <w:style w:type="paragraph" w:styleId="Tabbed"><w:name w:val="Tabbed"/>
  <w:basedOn w:val="Normal"/><w:pPr><w:tabs>
   <w:tab w:val="right" w:leader="dot" w:pos="1440"/>
   <w:tab w:val="decimal" w:pos="2880"/></w:tabs></w:pPr></w:style>
</w:styles>""" % ns
    header = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:hdr %s><w:p><w:r><w:t xml:space="preserve">Harness head </w:t></w:r>
<w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>
</w:hdr>""" % ns
    footer = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:ftr %s><w:p><w:r><w:t>Harness foot</w:t></w:r></w:p></w:ftr>""" % ns
    picture = """<w:drawing><wp:inline xmlns:wp="%(wp)s">
 <wp:extent cx="457200" cy="228600"/><wp:docPr id="1" name="p1"/>
 <a:graphic xmlns:a="%(a)s"><a:graphicData
  uri="http://schemas.openxmlformats.org/drawingml/2006/picture">
  <pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">
   <pic:nvPicPr><pic:cNvPr id="1" name="p1"/><pic:cNvPicPr/></pic:nvPicPr>
   <pic:blipFill><a:blip r:embed="rId4"/><a:stretch><a:fillRect/></a:stretch>
   </pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>
   <a:ext cx="457200" cy="228600"/></a:xfrm><a:prstGeom prst="rect"/>
   </pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline>
</w:drawing>""" % {"wp": WP, "a": A}
    document = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document %s><w:body>
 <w:p><w:pPr><w:pStyle w:val="Tabbed"/></w:pPr><w:r><w:t>Alpha</w:t>
  <w:tab/><w:t>beta</w:t><w:tab/><w:t>3.25</w:t></w:r></w:p>
 <w:p><w:r><w:t xml:space="preserve">Dated </w:t></w:r>
  <w:r><w:fldChar w:fldCharType="begin" w:fldLock="1"/></w:r>
  <w:r><w:instrText xml:space="preserve"> DATE </w:instrText></w:r>
  <w:r><w:fldChar w:fldCharType="separate"/></w:r>
  <w:r><w:t>2000-01-02</w:t></w:r>
  <w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>
 <w:p><w:r>%s</w:r></w:p>
 <w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>Gamma delta</w:t></w:r>
 </w:p>
 <w:sectPr><w:headerReference w:type="default" r:id="rId2"/>
  <w:footerReference w:type="default" r:id="rId3"/>
  <w:pgSz w:w="12240" w:h="15840"/>
  <w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800"
   w:header="720" w:footer="720" w:gutter="0"/>
  <w:cols w:space="720"/></w:sectPr>
</w:body></w:document>""" % (ns, picture)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("[Content_Types].xml", types),
                           ("_rels/.rels", root_rels),
                           ("word/document.xml", document),
                           ("word/_rels/document.xml.rels", doc_rels),
                           ("word/styles.xml", styles),
                           ("word/header1.xml", header),
                           ("word/footer1.xml", footer),
                           ("word/media/image1.png", png)) + \
                tuple(extra_parts):
            z.writestr(name, data)


def png_pixel():
    import struct
    import zlib

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + \
            struct.pack(">I", zlib.crc32(body))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0\xff\0\0")) +
            chunk(b"IEND", b""))


SELFTEST_EXPECT = {
    "header": "Harness head 1", "footer": "Harness foot",
    "paragraphs": [{"flow": "header", "text": "Harness head 1"},
                   {"flow": "body", "text": "Alpha\tbeta\t3.25", "tabs": [
                       {"position": 1440, "kind": "right", "leader": "."},
                       {"position": 2880, "kind": "decimal"}]},
                   {"flow": "body", "text": "Gamma delta", "tabs": []}],
    "fields": [{"flow": "header", "kind": "page-number"},
               {"flow": "body", "kind": "date", "fixed": True}],
    "pictures": [{"flow": "body", "width": 720, "height": 360}],
    "unlisted_parts": [],
}


def selftest():
    from concurrent.futures import ThreadPoolExecutor
    problems = []
    work = tempfile.mkdtemp(prefix="office_check_selftest_")
    try:
        odt, docx = os.path.join(work, "a.odt"), os.path.join(work, "a.docx")
        odt_package(odt)
        docx_package(docx)
        words_file = os.path.join(work, "words.txt")
        with open(words_file, "w", encoding="utf-8") as f:
            f.write("Alpha\tbeta\t#\nDated 2001-02-03\n\nGamma delta\n")
        # Both packages at once: each suite call has its own profile.
        with ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(
                lambda p: (p, check(p, SELFTEST_EXPECT, words_file,
                                    ["Harness head {page}", "Harness foot"],
                                    2)), (odt, docx)))
        for path, found in results:
            problems += ["%s: %s" % (os.path.basename(path), p) for p in found]
        # Faults the harness must catch: a part the manifest leaves out, an
        # expectation the package does not meet, a word that is missing.
        bad_odt = os.path.join(work, "unlisted.odt")
        odt_package(bad_odt, [("Objects/extra.bin", b"x")])
        bad_docx = os.path.join(work, "unlisted.docx")
        docx_package(bad_docx, [("word/media/extra.bin", b"x")])
        for path, part in ((bad_odt, "Objects/extra.bin"),
                           (bad_docx, "word/media/extra.bin")):
            found = check(path)
            if found != ["unlisted parts: " + part]:
                problems.append("unlisted part in %s not reported: %r" %
                                (os.path.basename(path), found))
        for path in (odt, docx):
            found = check(path, {"fields": [{"kind": "page-number",
                                             "flow": "footer"}]})
            if len(found) != 1 or "no item" not in found[0]:
                problems.append("a missing footer field was not reported: %r"
                                % found)
        wrong = compare_words("Alpha beta 12", "Alpha gamma #")
        if not wrong or "word 1" not in wrong[0]:
            problems.append("a changed word was not reported: %r" % wrong)
        # The suite is never handed what is not an office package.
        plain = os.path.join(work, "not-a-package.odt")
        with open(plain, "wb") as f:
            f.write(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 504)
        try:
            office_text(plain)
            problems.append("a file that is no package went to the suite")
        except Problem:
            pass
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return problems


def write_sample(directory):
    for kind, make in (("odt", odt_package), ("docx", docx_package)):
        folder = os.path.join(directory, kind)
        os.makedirs(folder, exist_ok=True)
        packed = os.path.join(directory, "sample." + kind)
        make(packed)
        with zipfile.ZipFile(packed) as z:
            names = z.namelist()
            for name in names:
                target = os.path.join(folder, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(z.read(name))
        os.remove(packed)
        with open(os.path.join(folder, "ORDER"), "w") as f:
            f.write("".join(n + "\n" for n in names))
    with open(os.path.join(directory, "expect.json"), "w") as f:
        json.dump(SELFTEST_EXPECT, f)


# ---- Command line -----------------------------------------------------------

def main(argv):
    commands = ("inspect", "text", "pages", "page-counts", "check",
                "selftest", "sample", "renditions", "onpage")
    if not argv or argv[0] not in commands or \
            (argv[0] != "selftest") != (len(argv) > 1):
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[0], argv[1:]
    try:
        if command == "selftest":
            # Every client the tests use, up front, so that a missing one
            # reads as such rather than as a failed check.
            import_clients("odt")
            import_clients("docx")
            need_program("soffice", "libreoffice-writer-nogui")
            need_program("pdftotext", "poppler-utils")
            problems = selftest()
        elif command == "sample":
            write_sample(args[0])
            return 0
        elif command == "onpage":
            problems = onpage(args[0])
        elif command == "renditions":
            with open(args[0], encoding="utf-8") as f:
                problems, report = renditions(json.load(f))
            print(json.dumps(report, ensure_ascii=False))
        elif command == "inspect":
            print(json.dumps(inspect(args[0]), indent=1, ensure_ascii=False))
            return 0
        elif command == "text":
            sys.stdout.write(office_text(args[0]))
            return 0
        elif command == "page-counts":
            print(json.dumps(office_page_counts(args), ensure_ascii=False))
            return 0
        elif command == "pages":
            print(json.dumps(office_pages(args[0]), indent=1,
                             ensure_ascii=False))
            return 0
        else:
            path, expect, words_file, every, count = args[0], None, None, [], None
            rest = args[1:]
            while rest:
                option, value, rest = rest[0], rest[1], rest[2:]
                if option == "--expect":
                    if value.startswith("@"):
                        with open(value[1:], encoding="utf-8") as f:
                            value = f.read()
                    expect = json.loads(value)
                elif option == "--words":
                    words_file = value
                elif option == "--every-page":
                    every.append(value)
                elif option == "--page-count":
                    count = int(value)
                else:
                    raise Problem("unknown option %s" % option)
            problems = check(path, expect, words_file, every, count)
    except Missing as e:
        if under_ci():
            print("office_check: FAILED: %s is not installed, and under CI "
                  "every client must be" % e)
            return 1
        print("office_check: SKIPPED: %s is not installed" % e)
        return SKIP
    except (Problem, IndexError, ValueError, OSError) as e:
        print("office_check: %s" % e)
        return 1
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
