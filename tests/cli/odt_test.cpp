// ODT packages from mswconv, checked by the clients people open them in:
// python3-odf reads the parts, the office suite shows the text and the
// pages. The suite is only ever given our packages, never a Works file.
#include <zlib.h>

#include <sstream>

#include "fixtures.h"
#include "office_check.h"
#include "pictures.h"

namespace msw::test {
namespace {

using tools::CharFormat;
using tools::DocumentContent;
using tools::ParaFormat;
using tools::TabKind;
using tools::TextBuilder;

constexpr const char* kDate = "2024-03-05";

// mswconv -t odt of `input` into `output`, failing the test on an error.
void convertToOdt(const Scratch& s, const fs::path& input,
                  const fs::path& output) {
  RunResult r = s.run(std::string("-q -t odt --date ") + kDate + " -o " +
                      quote(output.string()) + " " + quote(input.string()));
  ASSERT_EQ(r.status, 0) << r.err;
}

// The words the text output shows, for the suite's text to hold (the
// suite's text leaves out the header and the footer).
fs::path textOf(const Scratch& s, const fs::path& input,
                const std::string& name) {
  fs::path text = s / (name + ".txt");
  RunResult r = s.run(std::string("-q -t text --date ") + kDate + " -o " +
                      quote(text.string()) + " " + quote(input.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  return text;
}

// The text of each page of the suite's PDF of `package`, or nothing (and a
// skip) when a client is missing.
std::vector<std::string> pagesOf(const fs::path& package, bool& skipped) {
  OfficeCheckResult r = officeCheck("pages " + quote(package.string()));
  skipped = r.status == kOfficeCheckSkip;
  std::vector<std::string> pages;
  if (r.status != 0) return pages;
  // One JSON string a line; the escapes of page text stay as they are.
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t open = line.find('"'), close = line.rfind('"');
    if (open != std::string::npos && close > open) {
      pages.push_back(line.substr(open + 1, close - open - 1));
    }
  }
  return pages;
}

// Three pages with header and footer blocks left off the first page, two
// columns, every tab kind with its leaders, both fields, a line break, a
// page break inside a paragraph, runs of spaces, a PNG and an object that
// is no picture.
DocumentContent featureDocument() {
  DocumentContent doc;
  doc.variant = tools::Variant::fe04;
  doc.fonts = {{0, "Times New Roman"}, {1, "Courier New"}};
  doc.headerBlock = "Running head &p";
  doc.footerBlock = "Folio &p";
  doc.layout[7] = 1;  // no header on the first page
  doc.layout[8] = 1;  // no footer either
  doc.columnWord = 0x0800 | 2 << 1;
  doc.columnSpacing = 360;
  CharFormat plain{0, 12};
  CharFormat mono{1, 10};
  mono.bold = true;
  mono.colour = 4;
  TextBuilder& b = doc.body;
  b.run("Opening page", plain).endParagraph(ParaFormat{});
  ParaFormat tabs;
  // A paragraph has one leader for all its tab stops.
  tabs.tabs = {{1440, TabKind::left, '-'},
               {2880, TabKind::centre, '-'},
               {5040, TabKind::right, '-'},
               {7200, TabKind::decimal, '-'}};
  b.run(std::string("a") + tools::kTab + "b" + tools::kTab + "c" + tools::kTab +
            "12.5",
        mono)
      .endParagraph(tabs);
  ParaFormat equals;
  equals.tabs = {{5040, TabKind::right, '='}};
  b.run(std::string("Total") + tools::kTab + "9", plain).endParagraph(equals);
  b.run(std::string("Dated ") + tools::kDate + tools::kLineBreak +
            "  two  spaces",
        plain)
      .endParagraph(ParaFormat{});
  b.run(std::string("Before the break") + tools::kPageBreak + "After it", plain)
      .endParagraph(ParaFormat{});
  b.run(std::string("Picture ") + tools::kObject, plain)
      .endParagraph(ParaFormat{});
  b.run(std::string(1, tools::kPageBreak), plain).endParagraph(ParaFormat{});
  b.run(std::string("Last page, number ") + tools::kPageNumber + " and data " +
            tools::kObject,
        plain)
      .endParagraph(ParaFormat{});
  tools::ObjectContent picture;
  picture.data = greyPng(96, 48);
  picture.streamNumber = 1;
  tools::ObjectContent data;
  data.data = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  data.streamNumber = 2;
  doc.objects = {picture, data};
  return doc;
}

TEST(OdtTest, ExamplesOpenWithTheirWordsHeadersAndFields) {
  Scratch s("odt_examples");
  struct Case {
    const char* name;
    const char* expect;  // what python3-odf must find
    const char* everyPage;
  };
  const Case cases[] = {
      {"letter",
       R"({"page": {"width": 12240, "height": 15840},
           "header": "Harbour Lane Books\t\tSecondhand and antiquarian",
           "footer": "\tPage 1",
           "fields": [{"flow": "footer", "kind": "page-number"},
                      {"flow": "body", "kind": "date", "fixed": true,
                       "text": "2024-03-05"}],
           "paragraphs": [
             {"flow": "header", "tabs": [{"position": 4320, "kind": "center"},
                                         {"position": 8640, "kind": "right"}]},
             {"flow": "body", "tabs": [{"position": 7920, "kind": "right",
                                        "leader": "."}]},
             {"flow": "body", "tabs": [{"kind": "left"}, {"kind": "center"},
                                       {"kind": "decimal", "char": "."}]},
             {"flow": "body", "tabs": [{"position": 5040, "leader": "_"}]}]})",
       "Page {page}"},
      {"letter-works3",
       R"({"page": {"margins": {"top": 1440, "left": 1800}},
           "header": "Harbour Lane Books - Secondhand and antiquarian",
           "fields": [{"flow": "footer", "kind": "page-number"}]})",
       "Page {page}"},
      {"picture",
       R"({"pictures": [{"flow": "body", "part": "Pictures/object-0.bmp"}]})",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path input = examplesDir() / (std::string(c.name) + ".wps");
    fs::path package = s / (std::string(c.name) + ".odt");
    convertToOdt(s, input, package);
    std::string first = readFile(package);
    convertToOdt(s, input, package);
    EXPECT_EQ(readFile(package), first) << "not the same bytes twice";
    ASSERT_EQ(first.substr(30, 47),
              "mimetypeapplication/vnd.oasis.opendocument.text");
    std::string args = "check " + quote(package.string()) + " --expect " +
                       quote(c.expect) + " --words " +
                       quote(textOf(s, input, c.name).string());
    if (c.everyPage != nullptr) args += " --every-page " + quote(c.everyPage);
    MSW_OFFICE_CHECK(args);
  }
}

TEST(OdtTest, BuilderDocumentKeepsLayoutTabsFieldsAndObjects) {
  Scratch s("odt_features");
  fs::path input = s / "features.wps";
  writeFile(input, tools::composeDocument(featureDocument()));
  fs::path package = s / "features.odt";
  convertToOdt(s, input, package);
  // The text output shows nothing for an object that is no picture; the
  // package shows a placeholder naming the part that keeps its data.
  const std::string placeholder =
      "[object 1: application/octet-stream, in the package as "
      "Objects/object-1.bin]";
  fs::path words = textOf(s, input, "features");
  writeFile(words, readFile(words) + placeholder + "\n");
  MSW_OFFICE_CHECK("check " + quote(package.string()) + " --words " +
                   quote(words.string()) + " --expect " +
                   quote(std::string(R"({
        "page": {"columns": 2},
        "header": "Running head 1", "header_first": "",
        "footer": "Folio 1", "footer_first": "",
        "paragraphs": [
          {"flow": "body", "text": "a\tb\tc\t12.5",
           "tabs": [{"position": 1440, "kind": "left", "leader": "-"},
                    {"position": 2880, "kind": "center", "leader": "-"},
                    {"position": 5040, "kind": "right", "leader": "-"},
                    {"position": 7200, "kind": "decimal", "char": ".",
                     "leader": "-"}]},
          {"flow": "body", "text": "Total\t9",
           "tabs": [{"position": 5040, "kind": "right", "leader": "="}]},
          {"flow": "body", "text": "Dated 2024-03-05\n  two  spaces"},
          {"flow": "body", "text": "Before the break"},
          {"flow": "body", "text": "After it"},
          {"flow": "body", "text": "Picture "},
          {"flow": "body", "text": "Last page, number 1 and data )" +
                                     placeholder + R"("}],
        "fields": [{"flow": "header", "kind": "page-number"},
                   {"flow": "footer", "kind": "page-number"},
                   {"flow": "body", "kind": "date", "fixed": true},
                   {"flow": "body", "kind": "page-number"}],
        "pictures": [{"flow": "body", "part": "Pictures/object-0.png",
                      "width": 1440, "height": 720}]})")));

  // The pages as the suite lays them out: three of them, the first with
  // neither header nor footer, the others with both and their own numbers.
  bool skipped = false;
  std::vector<std::string> pages = pagesOf(package, skipped);
  if (skipped) GTEST_SKIP() << "the office suite is missing";
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].find("Running head"), std::string::npos) << pages[0];
  EXPECT_EQ(pages[0].find("Folio"), std::string::npos) << pages[0];
  for (size_t n = 2; n <= 3; ++n) {
    const std::string& page = pages[n - 1];
    EXPECT_NE(page.find("Running head " + std::to_string(n)), std::string::npos)
        << page;
    EXPECT_NE(page.find("Folio " + std::to_string(n)), std::string::npos)
        << page;
  }
  EXPECT_NE(pages[1].find("After it"), std::string::npos) << pages[1];
  EXPECT_NE(pages[2].find("Last page, number 3 and data"), std::string::npos)
      << pages[2];
}

// The format comes from the output's extension when -t does not give it.
TEST(OdtTest, OutputExtensionPicksTheFormat) {
  Scratch s("odt_extension");
  fs::path input = s / "note.wps";
  writeFile(input, simpleDocument("Hello\r\n"));
  struct Case {
    const char* output;
    const char* starts;  // the first bytes of that format
  };
  const Case cases[] = {{"note.odt", "PK\x03\x04"},
                        {"NOTE.ODT", "PK\x03\x04"},
                        {"note.md", "Hello"},
                        {"note.htm", "<!DOCTYPE html>"},
                        {"note.txt", "Hello"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    RunResult r = s.run(std::string("-q -o ") + c.output + " note.wps");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(s / c.output).rfind(c.starts, 0), 0u);
  }
  // -t still wins over the extension.
  ASSERT_EQ(s.run("-q -t text -o plain.odt note.wps").status, 0);
  EXPECT_EQ(readFile(s / "plain.odt").rfind("Hello", 0), 0u);
}

// Packages are binary: a terminal on standard output gets a usage error and
// no bytes, a pipe gets the package.
TEST(OdtTest, PackagesNeverGoToATerminal) {
  Scratch s("odt_tty");
  writeFile(s / "a.wps", simpleDocument("Hello\r\n"));
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    fs::path seen = s / "terminal";
    std::string command =
        "cd " + quote(s.dir().string()) +
        " && python3 -c 'import os, pty, sys; "
        "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))' " +
        quote(mswconv()) + " -t " + format + " a.wps </dev/null >" +
        quote(seen.string()) + " 2>&1";
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    std::string terminal = readFile(seen);
    EXPECT_NE(terminal.find(std::string(format) +
                            " packages are not written to a terminal"),
              std::string::npos)
        << terminal;
    EXPECT_EQ(terminal.find("PK"), std::string::npos);
  }
  RunResult piped = s.run("-q -t odt a.wps");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.rfind("PK\x03\x04", 0), 0u);
}

}  // namespace
}  // namespace msw::test
