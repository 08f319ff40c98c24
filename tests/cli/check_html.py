#!/usr/bin/env python3
"""Checks a page written by mswconv (or the DOM a browser made of it).

  check_html.py PAGE [TEXT]

PAGE must parse into nothing but the elements and attributes the converter
writes: no script, no event handler, no URL but data: images and relative
links. With TEXT (the text rendering of the same document), the text of the
page's <main> must read the same, whitespace aside. Prints the problems and
exits 1 when there are any.
"""
import html.parser
import re
import sys

ALLOWED = {
    "html": set(), "head": set(), "body": set(), "title": set(),
    "meta": {"charset", "http-equiv", "content", "name"},
    "style": set(), "div": {"class", "style"}, "main": set(),
    "header": set(), "footer": set(), "p": {"style"},
    "span": {"class", "style"}, "br": set(), "hr": {"class"},
    "img": {"class", "alt", "src"}, "a": {"class", "href"},
}
VOID = {"meta", "br", "hr", "img"}
# Block-level boundaries read as whitespace, as a browser lays them out.
BREAKS = {"p", "br", "hr", "div", "main", "header", "footer"}


class Checker(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.problems = []
        self.stack = []
        self.main_text = []
        self.in_main = 0
        self.style_blocks = 0

    def handle_starttag(self, tag, attrs):
        if tag not in ALLOWED:
            self.problems.append("unexpected element <%s>" % tag)
        for name, value in attrs:
            value = value or ""
            if name not in ALLOWED.get(tag, set()):
                self.problems.append("unexpected attribute %s on <%s>" % (name, tag))
            if name == "src" and not re.match(r"data:image/(png|jpeg|gif|bmp);base64,[A-Za-z0-9+/=]*$", value):
                self.problems.append("unexpected image source %r" % value[:60])
            if name == "href" and (":" in value or value.startswith("//")):
                self.problems.append("unexpected link %r" % value)
            if name == "style" and re.search(r"url\(|expression|@import|[<>{}]", value, re.I):
                self.problems.append("unexpected style %r" % value)
        if tag == "style":
            self.style_blocks += 1
            if self.style_blocks > 1:
                self.problems.append("more than one style sheet")
        if tag in BREAKS and self.in_main:
            self.main_text.append(" ")
        if tag == "main":
            self.in_main += 1
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID and self.stack and self.stack[-1] == tag:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.problems.append("</%s> does not close <%s>" % (tag, self.stack[-1] if self.stack else ""))
            return
        self.stack.pop()
        if tag == "main":
            self.in_main -= 1
        if tag in BREAKS and self.in_main:
            self.main_text.append(" ")

    def handle_data(self, data):
        if self.in_main:
            self.main_text.append(data)


def normal(text):
    return " ".join(text.split())


def main():
    page = open(sys.argv[1], encoding="utf-8").read()
    checker = Checker()
    checker.feed(page)
    checker.close()
    problems = checker.problems
    if checker.stack:
        problems.append("unclosed elements: %s" % " ".join(checker.stack))
    if len(sys.argv) > 2:
        expected = normal(open(sys.argv[2], encoding="utf-8").read())
        shown = normal("".join(checker.main_text))
        if shown != expected:
            at = next((i for i, (a, b) in enumerate(zip(shown, expected)) if a != b),
                      min(len(shown), len(expected)))
            problems.append("the page's text differs from the text rendering at %d:\n"
                            "  page: %r\n  text: %r" % (at, shown[max(0, at - 30):at + 50],
                                                      expected[max(0, at - 30):at + 50]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
