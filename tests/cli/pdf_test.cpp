// PDF from mswconv, checked by poppler (pdftotext, pdffonts, pdfinfo) and
// qpdf: every word on its pages, headers and page numbers, tab stops where
// the document puts them, embedded faces, the PDF/A parts, the same bytes
// at any clock time, and page counts beside the office suite's print of our
// ODT of the same document (the suite is only ever given our packages).
#ifdef MSW_HAVE_PDF

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "geometry_docs.h"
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

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

// Skips the test when a checking tool is missing (CI installs them all).
#define NEED_TOOLS(...)                                             \
  for (const char* tool_ : {__VA_ARGS__}) {                         \
    if (!have(tool_)) GTEST_SKIP() << tool_ << " is not installed"; \
  }

RunResult shell(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// mswconv -t pdf of `input` into `output`; its exit status.
RunResult toPdf(const Scratch& s, const fs::path& input, const fs::path& output,
                const std::string& extra = "") {
  return s.run(std::string("-q -t pdf --date ") + kDate + " " + extra + " -o " +
               quote(output.string()) + " " + quote(input.string()));
}

std::string textOf(const Scratch& s, const fs::path& input) {
  RunResult r = s.run(std::string("-q -t text --date ") + kDate + " " +
                      quote(input.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The text of each page.
std::vector<std::string> pagesOf(const fs::path& pdf) {
  RunResult r = shell("pdftotext -enc UTF-8 " + quote(pdf.string()) + " -");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> pages;
  std::string page;
  for (char c : r.out) {
    if (c == '\f') {
      pages.push_back(page);
      page.clear();
    } else {
      page.push_back(c);
    }
  }
  if (!page.empty()) pages.push_back(page);
  return pages;
}

std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\f') out.push_back(c);
  }
  return out;
}

// The words of `text` (page numbers show as '#' there) that the pages do
// not show; a word a narrow column broke still counts as shown.
std::vector<std::string> missingWords(const std::string& text,
                                      const std::vector<std::string>& pages) {
  std::string all;
  for (const std::string& p : pages) all += p;
  const std::string shown = squeezed(all);
  std::vector<std::string> missing;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word.find('#') != std::string::npos) continue;
    if (shown.find(word) == std::string::npos) missing.push_back(word);
  }
  return missing;
}

// pdffonts: every face embedded, with a ToUnicode map.
void expectFontsEmbedded(const fs::path& pdf) {
  RunResult r = shell("pdffonts " + quote(pdf.string()));
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line;
  int faces = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("name", 0) == 0 || line.rfind("----", 0) == 0) continue;
    std::istringstream cols(line);
    std::vector<std::string> c;
    std::string v;
    while (cols >> v) c.push_back(v);
    ASSERT_GE(c.size(), 7u) << line;
    // emb sub uni object ID: the last five columns.
    EXPECT_EQ(c[c.size() - 5], "yes") << "not embedded: " << line;
    EXPECT_EQ(c[c.size() - 3], "yes") << "no ToUnicode: " << line;
    ++faces;
  }
  EXPECT_GT(faces, 0) << r.out;
}

// The PDF/A parts the finishing pass adds, and qpdf's structure check.
void expectArchival(const fs::path& pdf, const std::string& title) {
  std::string bytes = readFile(pdf);
  EXPECT_EQ(bytes.rfind("%PDF-1.7\n", 0), 0u);
  EXPECT_NE(bytes.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
  EXPECT_NE(bytes.find("<pdfaid:conformance>U</pdfaid:conformance>"),
            std::string::npos);
  EXPECT_NE(bytes.find("/GTS_PDFA1"), std::string::npos);
  EXPECT_NE(bytes.find("/DestOutputProfile"), std::string::npos);
  EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);
  EXPECT_EQ(bytes.find("cairo"), std::string::npos) << "cairo's producer left";
  EXPECT_EQ(bytes.find("/CreationDate"), std::string::npos)
      << "a date the document does not hold";
  RunResult info = shell("pdfinfo " + quote(pdf.string()));
  EXPECT_NE(info.out.find("Producer:        mswconv "), std::string::npos)
      << info.out;
  if (!title.empty()) {
    EXPECT_NE(info.out.find("Title:           " + title), std::string::npos)
        << info.out;
    EXPECT_NE(bytes.find(">" + title + "</rdf:li>"), std::string::npos);
  }
  RunResult check = shell("qpdf --check " + quote(pdf.string()));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors"),
            std::string::npos)
      << check.out;
}

// The whole number after `key` (and any blanks) in `text`, else -1. Plain
// finds, since <regex> trips GCC's uninitialised-use warning under ASan.
int numberAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  at += key.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  size_t end = at;
  while (end < text.size() &&
         std::isdigit(static_cast<unsigned char>(text[end])))
    ++end;
  return end > at ? std::stoi(text.substr(at, end - at)) : -1;
}

// The value of attribute `name` in the XML element that ends at `end`.
double attributeBefore(const std::string& text, size_t end,
                       const std::string& name) {
  const size_t start = text.rfind('<', end);
  const size_t at = text.find(name + "=\"", start);
  if (start == std::string::npos || at == std::string::npos || at > end)
    return -1;
  return std::stod(text.substr(at + name.size() + 2));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

int pageCount(const fs::path& pdf) {
  RunResult r = shell("pdfinfo " + quote(pdf.string()));
  return numberAfter(r.out, "Pages:");
}

// A picture in a format gdk-pixbuf writes ("jpeg", "bmp").
std::vector<uint8_t> pixbufPicture(const char* type, int width, int height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(p, 0x3366ccff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &data, &size, type, nullptr, nullptr);
  std::vector<uint8_t> out(data, data + size);
  g_free(data);
  g_object_unref(p);
  return out;
}

// A 1 x 1 GIF.
std::vector<uint8_t> gif() {
  static const uint8_t kGif[] = {
      'G',  'I', 'F', '8', '9', 'a',  1, 0, 1, 0,   0x80, 0, 0,   0xFF, 0xFF,
      0xFF, 0,   0,   0,   '!', 0xF9, 4, 0, 0, 0,   0,    0, ',', 0,    0,
      0,    0,   1,   0,   1,   0,    0, 2, 2, 'D', 1,    0, ';'};
  return {kGif, kGif + sizeof kGif};
}

// Windows metafile records: each its size in 16-bit words, its function,
// its parameters.
void wmfRecord(std::vector<uint8_t>& out, uint16_t function,
               const std::vector<uint16_t>& params, uint32_t words = 0) {
  if (words == 0) words = 3 + static_cast<uint32_t>(params.size());
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(words >> 8 * i));
  }
  out.push_back(static_cast<uint8_t>(function));
  out.push_back(static_cast<uint8_t>(function >> 8));
  for (uint16_t w : params) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
}

// The records of a 2000 by 1000 window: a red rectangle on its left half,
// a blue triangle on its right, no pen.
std::vector<uint8_t> wmfDrawing() {
  std::vector<uint8_t> r;
  wmfRecord(r, 0x020B, {0, 0});             // window origin
  wmfRecord(r, 0x020C, {1000, 2000});       // window extent, y then x
  wmfRecord(r, 0x02FC, {0, 0x00FF, 0, 0});  // solid red brush
  wmfRecord(r, 0x012D, {0});
  wmfRecord(r, 0x02FA, {5, 0, 0, 0, 0});  // no pen
  wmfRecord(r, 0x012D, {1});
  wmfRecord(r, 0x041B, {900, 900, 100, 100});  // bottom, right, top, left
  wmfRecord(r, 0x02FC, {0, 0, 0x00FF, 0});     // solid blue brush
  wmfRecord(r, 0x012D, {2});
  wmfRecord(r, 0x0324, {3, 1100, 900, 1500, 100, 1900, 900});
  return r;
}

// A placeable metafile of `records`, `inch` units an inch over the window
// (2 by 1 inches at 1000), ended by the end record.
std::vector<uint8_t> wmf(std::vector<uint8_t> records, uint16_t inch = 1000) {
  wmfRecord(records, 0x0000, {});
  const uint16_t placeable[10] = {0xCDD7, 0x9AC6, 0,    0, 0,
                                  2000,   1000,   inch, 0, 0};
  std::vector<uint8_t> out;
  uint16_t sum = 0;
  for (uint16_t w : placeable) {
    sum ^= w;
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  out.push_back(static_cast<uint8_t>(sum));
  out.push_back(static_cast<uint8_t>(sum >> 8));
  // The header holds the file's size and its largest record, in words.
  uint32_t largest = 0;
  for (size_t at = 0; at + 4 <= records.size();) {
    const uint32_t size =
        static_cast<uint32_t>(records[at] | records[at + 1] << 8 |
                              records[at + 2] << 16) |
        static_cast<uint32_t>(records[at + 3]) << 24;
    if (size < 3 || size > (records.size() - at) / 2) break;
    largest = std::max(largest, size);
    at += size_t{size} * 2;
  }
  const uint32_t words = static_cast<uint32_t>(9 + records.size() / 2);
  const uint16_t header[9] = {1,
                              9,
                              0x0300,
                              static_cast<uint16_t>(words),
                              static_cast<uint16_t>(words >> 16),
                              3,
                              static_cast<uint16_t>(largest),
                              static_cast<uint16_t>(largest >> 16),
                              0};
  for (uint16_t w : header) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

tools::ObjectContent object(std::vector<uint8_t> data, uint8_t stream) {
  tools::ObjectContent o;
  o.data = std::move(data);
  o.streamNumber = stream;
  return o;
}

// Three pages with header and footer left off the first, two columns,
// every tab kind with each leader, both fields, breaks, and pictures of
// every kind the pages draw.
DocumentContent featureDocument() {
  DocumentContent doc;
  doc.variant = tools::Variant::fe04;
  doc.fonts = {{0, "Tms Rmn"}, {1, "Courier New"}, {2, "Helv"}};
  doc.headerBlock = "Running head &p";
  doc.footerBlock = "Folio &p";
  doc.layout[7] = 1;
  doc.layout[8] = 1;
  doc.columnWord = 0x0800 | 2 << 1;
  doc.columnSpacing = 360;
  CharFormat plain{0, 12};
  CharFormat mono{1, 10};
  mono.bold = true;
  mono.colour = 4;
  CharFormat sans{2, 11};
  sans.italic = sans.underline = true;
  CharFormat struck{0, 12};
  struck.strike = true;
  TextBuilder& b = doc.body;
  b.run("Opening page ", plain).run("italic underlined ", sans);
  b.run("struck", struck).endParagraph(ParaFormat{});
  for (char leader : {'.', '-', '_', '='}) {
    ParaFormat tabs;
    tabs.tabs = {{1440, TabKind::left, leader},
                 {2880, TabKind::centre, leader},
                 {4000, TabKind::right, leader},
                 {4300, TabKind::decimal, leader}};
    b.run(std::string("a") + tools::kTab + "b" + tools::kTab + "c" +
              tools::kTab + "12.5",
          mono)
        .endParagraph(tabs);
  }
  ParaFormat justified;
  justified.align = tools::Align::justify;
  justified.leftIndent = 360;
  justified.firstLine = -360;
  justified.spaceBefore = 120;
  justified.spaceAfter = 240;
  std::string words;
  for (int i = 0; i < 40; ++i) words += "justified" + std::to_string(i) + " ";
  b.run(words, plain).endParagraph(justified);
  b.run(
       std::string("Dated ") + tools::kDate + tools::kLineBreak + "second line",
       plain)
      .endParagraph(ParaFormat{});
  b.run(std::string("Before the break") + tools::kPageBreak + "After it", plain)
      .endParagraph(ParaFormat{});
  b.run(std::string("Pictures ") + tools::kObject + " " + tools::kObject + " " +
            tools::kObject + " " + tools::kObject + " " + tools::kObject,
        plain)
      .endParagraph(ParaFormat{});
  b.run(std::string(1, tools::kPageBreak), plain).endParagraph(ParaFormat{});
  b.run(std::string("Last page, number ") + tools::kPageNumber, plain)
      .endParagraph(ParaFormat{});
  doc.objects = {object(greyPng(96, 48), 1),
                 object(pixbufPicture("jpeg", 64, 32), 2), object(gif(), 3),
                 object(pixbufPicture("bmp", 16, 16), 4),
                 object(wmf(wmfDrawing()), 5)};
  return doc;
}

TEST(PdfTest, ExamplesShowEveryWordOnPagesWithHeaders) {
  NEED_TOOLS("pdftotext", "pdffonts", "pdfinfo", "qpdf");
  Scratch s("pdf_examples");
  for (const char* name : {"letter", "letter-works3", "picture"}) {
    SCOPED_TRACE(name);
    fs::path input = examplesDir() / (std::string(name) + ".wps");
    fs::path pdf = s / (std::string(name) + ".pdf");
    RunResult r = toPdf(s, input, pdf);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> pages = pagesOf(pdf);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(missingWords(textOf(s, input), pages),
              std::vector<std::string>{});
    expectFontsEmbedded(pdf);
    expectArchival(pdf, std::string(name) + ".wps");
    if (std::string(name) != "picture") {
      for (size_t n = 1; n <= pages.size(); ++n) {
        const std::string& page = pages[n - 1];
        EXPECT_NE(page.find("Harbour Lane Books"), std::string::npos) << page;
        EXPECT_NE(page.find("Page " + std::to_string(n)), std::string::npos)
            << page;
      }
    }
  }
}

// In the letter the price list has a left indent of 720 twips and a right
// tab at 7,920, which the document measures from the margin (90 pt).
TEST(PdfTest, LetterRightTabEndsAtTheStop) {
  NEED_TOOLS("pdftotext");
  Scratch s("pdf_tab");
  fs::path pdf = s / "letter.pdf";
  ASSERT_EQ(toPdf(s, examplesDir() / "letter.wps", pdf).status, 0);
  RunResult r =
      shell("pdftotext -bbox -f 1 -l 1 " + quote(pdf.string()) + " -");
  const size_t word = r.out.find("\">£45.00</word>");
  ASSERT_NE(word, std::string::npos) << r.out;
  EXPECT_NEAR(attributeBefore(r.out, word, "xMax"), 90.0 + 396.0, 1.0);
}

TEST(PdfTest, BuilderDocumentLaysOutEveryFeature) {
  NEED_TOOLS("pdftotext", "pdffonts", "pdfinfo", "qpdf");
  Scratch s("pdf_features");
  fs::path input = s / "features.wps";
  writeFile(input, tools::composeDocument(featureDocument()));
  fs::path pdf = s / "features.pdf";
  RunResult r = toPdf(s, input, pdf);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> pages = pagesOf(pdf);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(missingWords(textOf(s, input), pages), std::vector<std::string>{});
  EXPECT_EQ(pages[0].find("Running head"), std::string::npos) << pages[0];
  EXPECT_EQ(pages[0].find("Folio"), std::string::npos) << pages[0];
  for (size_t n = 2; n <= 3; ++n) {
    EXPECT_NE(pages[n - 1].find("Running head " + std::to_string(n)),
              std::string::npos)
        << pages[n - 1];
    EXPECT_NE(pages[n - 1].find("Folio " + std::to_string(n)),
              std::string::npos)
        << pages[n - 1];
  }
  EXPECT_NE(pages[2].find("Last page, number 3"), std::string::npos)
      << pages[2];
  expectFontsEmbedded(pdf);
  expectArchival(pdf, "features.wps");
  // The old names are drawn in their metric-compatible faces.
  RunResult fonts = shell("pdffonts " + quote(pdf.string()));
  for (const char* face :
       {"LiberationSerif", "LiberationMono-Bold", "LiberationSans-Italic"}) {
    EXPECT_NE(fonts.out.find(face), std::string::npos) << fonts.out;
  }
  // Every picture is drawn, the JPEG as its own bytes.
  RunResult images = shell("pdfimages -list " + quote(pdf.string()));
  EXPECT_NE(images.out.find("jpeg"), std::string::npos) << images.out;
  EXPECT_GE(std::count(images.out.begin(), images.out.end(), '\n'), 2 + 5)
      << images.out;

  // The same bytes at other clock times. Not under AddressSanitizer: the
  // preloaded clock library beside its runtime now and then aborts a thread
  // wait ("The futex facility returned an unexpected error code").
  if (have("faketime") && !kAddressSanitizer) {
    std::vector<std::string> runs;
    for (const char* clock : {"2001-02-03 04:05:06", "2037-11-12 13:14:15"}) {
      fs::path out = s / "clock.pdf";
      RunResult t =
          shell("faketime -m " + quote(clock) + " " + quote(mswconv()) +
                " -q -t pdf --date " + kDate + " -o " + quote(out.string()) +
                " " + quote(input.string()));
      ASSERT_EQ(t.status, 0) << t.out;
      runs.push_back(readFile(out));
    }
    EXPECT_TRUE(runs[0] == runs[1]) << "two runs at other clock times differ";
    EXPECT_TRUE(runs[0] == readFile(pdf)) << "a run now differs";
  }

  // The same bytes laid out side by side with others (-j) as alone; the
  // copies keep their names, which are the titles.
  std::string inputs;
  for (int i = 0; i < 4; ++i) {
    fs::path dir = s / ("in" + std::to_string(i));
    fs::create_directories(dir);
    fs::path from = i == 0 ? input : examplesDir() / "letter.wps";
    fs::copy_file(from, dir / from.filename());
    inputs += " " + quote((dir / from.filename()).string());
  }
  RunResult batch =
      s.run(std::string("-q -j 4 -t pdf --date ") + kDate + " -o " +
            quote((s / "batch").string() + "/") + inputs);
  ASSERT_EQ(batch.status, 0) << batch.err;
  ASSERT_EQ(toPdf(s, examplesDir() / "letter.wps", s / "alone.pdf").status, 0);
  EXPECT_TRUE(readFile(s / "batch" / "features.pdf") == readFile(pdf));
  for (const char* name : {"letter.pdf", "letter-2.pdf", "letter-3.pdf"}) {
    EXPECT_TRUE(readFile(s / "batch" / name) == readFile(s / "alone.pdf"))
        << name << " differs from the letter alone";
  }
}

// Layout values no page can hold: ten columns with a gap wider than the
// page, a first-line indent far past the left edge, margins that meet.
std::vector<DocumentContent> impossibleDocuments() {
  std::vector<DocumentContent> docs;
  std::string words;
  for (int i = 0; i < 120; ++i) words += "word" + std::to_string(i) + " ";
  CharFormat plain{0, 12};
  {
    DocumentContent doc = simpleContent("");
    doc.body = TextBuilder{};
    doc.columnWord = 0x0800 | 10 << 1;
    doc.columnSpacing = 31680;
    doc.body.run(words, plain).endParagraph(ParaFormat{});
    docs.push_back(doc);
  }
  {
    DocumentContent doc = simpleContent("");
    doc.body = TextBuilder{};
    ParaFormat hanging;
    hanging.leftIndent = 0;
    hanging.firstLine = -31680;
    hanging.rightIndent = 31680;
    doc.body.run(words, plain).endParagraph(hanging);
    docs.push_back(doc);
  }
  {
    DocumentContent doc = simpleContent("");
    doc.body = TextBuilder{};
    doc.layout[0] = doc.layout[1] = 9000;  // top and bottom
    doc.layout[2] = doc.layout[3] = 7000;  // left and right
    ParaFormat spaced;
    spaced.spaceBefore = spaced.spaceAfter = 31680;
    CharFormat huge{0, 255};
    doc.body.run(words, huge).endParagraph(spaced);
    docs.push_back(doc);
  }
  return docs;
}

TEST(PdfTest, ImpossibleGeometryKeepsEveryWordOnThePage) {
  NEED_TOOLS("pdftotext", "qpdf");
  Scratch s("pdf_geometry");
  std::vector<DocumentContent> docs = impossibleDocuments();
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(i);
    fs::path input = s / ("geometry" + std::to_string(i) + ".wps");
    writeFile(input, tools::composeDocument(docs[i]));
    fs::path pdf = s / ("geometry" + std::to_string(i) + ".pdf");
    RunResult r = s.run(std::string("-t pdf --date ") + kDate + " -o " +
                        quote(pdf.string()) + " " + quote(input.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("held for printing"), std::string::npos) << r.err;
    EXPECT_EQ(missingWords(textOf(s, input), pagesOf(pdf)),
              std::vector<std::string>{});
    RunResult check = shell("qpdf --check " + quote(pdf.string()));
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

// The documents of unprintable values (and random valid ones) the packages
// are checked with: every word of each on the PDF's pages, a whole result.
TEST(PdfTest, GeometryDocumentsKeepEveryWord) {
  NEED_TOOLS("pdftotext");
  Scratch s("pdf_geometry_docs");
  // A column narrower than a word breaks it, and the pieces of columns
  // side by side come out of the page in any order: the characters count,
  // whitespace aside.
  auto counts = [](const std::string& text) {
    std::map<char, size_t> n;
    for (char c : squeezed(text)) ++n[c];
    return n;
  };
  for (const GeometryDoc& doc : geometryDocs(3)) {
    SCOPED_TRACE(doc.name);
    fs::path input = s / (doc.name + ".wps");
    writeFile(input, tools::composeDocument(doc.content));
    fs::path pdf = s / (doc.name + ".pdf");
    RunResult r = toPdf(s, input, pdf);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string shown;
    for (const std::string& page : pagesOf(pdf)) shown += page;
    std::map<char, size_t> want = counts(textOf(s, input)), got = counts(shown);
    for (const auto& [c, n] : want) {
      if (c == '#') continue;  // page numbers, which the text shows so
      EXPECT_GE(got[c], n) << "'" << c << "' missing from the pages";
    }
  }
}

// A Windows metafile is drawn by a helper process at 150 pixels an inch of
// its natural size, in its own colours; one the helper cannot draw, or
// that takes it too long, is a placeholder, said, and the result partial.
TEST(PdfTest, MetafilesDrawnAndHostileOnesArePlaceholders) {
  NEED_TOOLS("pdftotext", "pdfimages");
  Scratch s("pdf_wmf");
  auto convert = [&s](const std::vector<uint8_t>& data,
                      const std::string& name) {
    DocumentContent doc = simpleContent("");
    doc.body = TextBuilder{};
    doc.body.run(std::string("Metafile ") + tools::kObject, CharFormat{0, 12})
        .endParagraph(ParaFormat{});
    doc.objects = {object(data, 1)};
    writeFile(s / (name + ".wps"), tools::composeDocument(doc));
    return s.run(std::string("-t pdf --date ") + kDate + " -o " +
                 quote((s / (name + ".pdf")).string()) + " " +
                 quote((s / (name + ".wps")).string()));
  };

  RunResult drawn = convert(wmf(wmfDrawing()), "drawn");
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.err.find("placeholder"), std::string::npos) << drawn.err;
  RunResult list =
      shell("pdfimages -list " + quote((s / "drawn.pdf").string()));
  EXPECT_NE(list.out.find(" 300   150 "), std::string::npos) << list.out;
  ASSERT_EQ(shell("pdfimages -png " + quote((s / "drawn.pdf").string()) + " " +
                  quote((s / "drawn").string()))
                .status,
            0);
  GdkPixbuf* image =
      gdk_pixbuf_new_from_file((s / "drawn-000.png").c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  auto colour = [image](int x, int y) {
    const guchar* p = gdk_pixbuf_read_pixels(image) +
                      y * gdk_pixbuf_get_rowstride(image) +
                      x * gdk_pixbuf_get_n_channels(image);
    return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  EXPECT_EQ(colour(75, 75), 0xFF0000u);   // the rectangle
  EXPECT_EQ(colour(225, 95), 0x0000FFu);  // the triangle
  EXPECT_EQ(colour(150, 75), 0xFFFFFFu);  // between them
  EXPECT_EQ(colour(2, 2), 0xFFFFFFu);
  g_object_unref(image);

  // A frame of 2,000 by 1,000 inches is drawn within the metafile pixel
  // bound, its shape kept.
  RunResult vast = convert(wmf(wmfDrawing(), 1), "vast");
  EXPECT_EQ(vast.status, 0) << vast.err;
  list = shell("pdfimages -list " + quote((s / "vast.pdf").string()));
  EXPECT_NE(list.out.find(" 1448   724 "), std::string::npos) << list.out;

  std::vector<uint8_t> truncated = wmf(wmfDrawing());
  truncated.resize(60);
  std::vector<uint8_t> noSize = {0, 0, 0, 0, 0x0B, 0x02};
  std::vector<uint8_t> drawing = wmfDrawing();
  noSize.insert(noSize.end(), drawing.begin(), drawing.end());
  std::vector<uint8_t> oversized;
  wmfRecord(oversized, 0x0324, {3, 0, 0, 10, 10, 0, 10}, 0x7FFFFFFF);
  std::vector<uint8_t> shortPolygon;
  wmfRecord(shortPolygon, 0x0324, {0xFFFF, 0, 0});
  // Polygons of 16,000 points across the whole window: many seconds of
  // filling, past the helper's processor time.
  std::vector<uint8_t> slow;
  wmfRecord(slow, 0x020C, {1000, 2000});
  std::vector<uint16_t> points = {16000};
  for (uint16_t i = 0; i < 16000; ++i) {
    points.push_back(static_cast<uint16_t>(i * 7919u % 2000));
    points.push_back(static_cast<uint16_t>(i % 2 * 1000));
  }
  std::vector<uint8_t> polygon;
  wmfRecord(polygon, 0x0324, points);
  for (int i = 0; i < 40; ++i) {
    slow.insert(slow.end(), polygon.begin(), polygon.end());
  }
  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } hostile[] = {
      {"truncated", truncated},
      {"a record of no size", wmf(noSize)},
      {"a record larger than the file", wmf(oversized)},
      {"a polygon of more points than its record", wmf(shortPolygon)},
      {"no units an inch", wmf(wmfDrawing(), 0)},
      {"past the processor time", wmf(slow)},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.name);
    RunResult r = convert(c.data, "hostile");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("object 0 is shown as a placeholder"),
              std::string::npos)
        << r.err;
    std::vector<std::string> pages = pagesOf(s / "hostile.pdf");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("[object 0: application/x-msmetafile]"),
              std::string::npos)
        << pages[0];
  }
}

// The metafile helper starts as a program of its own: no signal blocked,
// ignored or handled beyond what it would have run alone (a handler of
// mswconv's, before the exec, would remove mswconv's unfinished files). A
// stand-in beside a copy of the program says how it started, and its
// silence leaves the placeholder.
TEST(PdfTest, TheMetafileHelperStartsWithPlainSignals) {
  Scratch s("pdf_wmf_signals");
  const fs::path bin = fs::path(MSW_BINARY_DIR) / "bin";
  fs::create_directories(s / "bin");
  for (const char* file :
       {"mswconv", "libmswreader.so", "libqzolefio.so", "libmswpdf.so"}) {
    fs::copy_file(bin / file, s / "bin" / file);
  }
  writeFile(s / "bin/mswwmf",
            "#!/bin/sh\ngrep -E '^Sig(Blk|Ign|Cgt):' /proc/self/status "
            ">\"$0.started\"\nexit 1\n");
  fs::permissions(s / "bin/mswwmf", fs::perms::owner_all);
  ASSERT_EQ(shell(quote((s / "bin/mswwmf").string()) + " </dev/null").status,
            1);
  const std::string alone = readFile(s / "bin/mswwmf.started");
  ASSERT_NE(alone.find("SigBlk:"), std::string::npos) << alone;
  fs::remove(s / "bin/mswwmf.started");
  DocumentContent doc = simpleContent("");
  doc.body = TextBuilder{};
  doc.body.run(std::string("Metafile ") + tools::kObject, CharFormat{0, 12})
      .endParagraph(ParaFormat{});
  doc.objects = {object(wmf(wmfDrawing()), 1)};
  writeFile(s / "m.wps", tools::composeDocument(doc));
  RunResult r = shell(quote((s / "bin/mswconv").string()) + " -t pdf -o " +
                      quote((s / "m.pdf").string()) + " " +
                      quote((s / "m.wps").string()));
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string started = readFile(s / "bin/mswwmf.started");
  auto mask = [](const std::string& status, const std::string& name) {
    const size_t at = status.find(name + ":\t");
    return at == std::string::npos
               ? ~0ull
               : std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
  };
  EXPECT_EQ(mask(started, "SigBlk"), 0u) << started;
  EXPECT_EQ(mask(started, "SigIgn") & ~mask(alone, "SigIgn"), 0u)
      << started << alone;
  EXPECT_EQ(mask(started, "SigCgt"), mask(alone, "SigCgt")) << started << alone;
}

// What the pages cannot show is said, and makes the result partial.
TEST(PdfTest, PlaceholdersAndUndrawableTextArePartial) {
  NEED_TOOLS("pdftotext");
  Scratch s("pdf_partial");
  DocumentContent doc = simpleContent("");
  doc.body = TextBuilder{};
  doc.body.run(std::string("Data ") + tools::kObject, CharFormat{0, 12})
      .endParagraph(ParaFormat{});
  doc.objects = {object({'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}, 1)};
  fs::path input = s / "object.wps";
  writeFile(input, tools::composeDocument(doc));
  fs::path pdf = s / "object.pdf";
  RunResult r = s.run(std::string("-t pdf --date ") + kDate + " -o " +
                      quote(pdf.string()) + " " + quote(input.string()));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("object 0 is shown as a placeholder"), std::string::npos)
      << r.err;
  std::vector<std::string> pages = pagesOf(pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("[object 0: application/octet-stream]"),
            std::string::npos)
      << pages[0];

  // A page holds its pictures' pixels within a bound: the third large one
  // on the same page is a placeholder.
  DocumentContent large = simpleContent("");
  large.body = TextBuilder{};
  large.body
      .run(std::string("Three ") + tools::kObject + tools::kObject +
               tools::kObject,
           CharFormat{0, 12})
      .endParagraph(ParaFormat{});
  large.objects = {object(greyPng(2048, 2048), 1),
                   object(greyPng(2048, 2048), 2),
                   object(greyPng(2048, 2048), 3)};
  writeFile(s / "large.wps", tools::composeDocument(large));
  RunResult l = s.run("-t pdf -o large.pdf large.wps");
  EXPECT_EQ(l.status, 3) << l.err;
  EXPECT_NE(l.err.find("object 2 is shown as a placeholder: more picture "
                       "pixels on one page"),
            std::string::npos)
      << l.err;

  // A face that is not installed is drawn in another, and said.
  DocumentContent odd = simpleContent("Odd face");
  odd.fonts = {{0, "Nonesuch Antiqua"}};
  writeFile(s / "odd.wps", tools::composeDocument(odd));
  RunResult f = s.run("-t pdf -o odd.pdf odd.wps");
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_NE(f.err.find("'Nonesuch Antiqua' is not installed"),
            std::string::npos)
      << f.err;

  // Faces of the test's own choosing: the metric-compatible ones alone,
  // then none at all.
  auto config = [&s](const std::string& name, const std::string& dirs) {
    fs::path file = s / name;
    writeFile(file, "<?xml version=\"1.0\"?>\n<fontconfig>" + dirs +
                        "<cachedir>" + (s / "fc-cache").string() +
                        "</cachedir></fontconfig>\n");
    return "FONTCONFIG_FILE=" + quote(file.string());
  };
  const std::string liberation = config(
      "liberation.conf", "<dir>/usr/share/fonts/truetype/liberation2</dir>");
  // Thai letters of code page 874, which those faces do not have.
  writeFile(s / "thai.wps", simpleDocument("Thai \xA1\xA2\xA3 done\r\n"));
  RunResult thai =
      s.run("-t pdf --encoding CP874 -o thai.pdf thai.wps", "", liberation);
  EXPECT_EQ(thai.status, 3) << thai.err;
  EXPECT_NE(thai.err.find("3 characters no installed face can draw "
                          "(U+0E01, U+0E02, U+0E03)"),
            std::string::npos)
      << thai.err;
  RunResult none =
      s.run("-t pdf -o none.pdf thai.wps", "", config("none.conf", ""));
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_NE(none.err.find("install fonts-liberation2"), std::string::npos)
      << none.err;
  EXPECT_FALSE(fs::exists(s / "none.pdf"));
}

// -o picks the format, a manifest records it, and a PDF never goes to a
// terminal.
TEST(PdfTest, OutputNamesManifestsAndTerminals) {
  Scratch s("pdf_cli");
  writeFile(s / "a.wps", simpleDocument("Hello\r\n"));
  fs::create_directories(s / "tree" / "sub");
  writeFile(s / "tree" / "sub" / "b.wps", simpleDocument("Tree\r\n"));
  RunResult r = s.run("-q -o a.pdf a.wps");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(s / "a.pdf").rfind("%PDF-1.7", 0), 0u);
  RunResult tree = s.run("-q -r -j 2 -t pdf --manifest m.jsonl -o out/ tree");
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_EQ(readFile(s / "out" / "sub" / "b.pdf").rfind("%PDF-1.7", 0), 0u);
  EXPECT_NE(readFile(s / "m.jsonl").find("application/pdf"), std::string::npos);
  std::string command =
      "cd " + quote(s.dir().string()) +
      " && python3 -c 'import os, pty, sys; "
      "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))' " +
      quote(mswconv()) + " -t pdf a.wps </dev/null >" +
      quote((s / "terminal").string()) + " 2>&1";
  int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  std::string terminal = readFile(s / "terminal");
  EXPECT_NE(terminal.find("PDF pages are not written to a terminal"),
            std::string::npos)
      << terminal;
  EXPECT_EQ(terminal.find("%PDF"), std::string::npos);
}

// The same documents on about as many pages as the office suite prints
// our ODT on, the same faces installed: within 10 % or one page.
TEST(PdfTest, PageCountsMatchTheOfficeSuitesPrintOfOurOdt) {
  NEED_TOOLS("pdfinfo");
  Scratch s("pdf_pages");
  std::vector<fs::path> inputs;
  for (const char* name : {"letter", "letter-works3", "picture"}) {
    inputs.push_back(examplesDir() / (std::string(name) + ".wps"));
  }
  writeFile(s / "features.wps", tools::composeDocument(featureDocument()));
  // The impossible geometry is left out: the suite loses those words off
  // its pages, which its page count does not show.
  inputs.push_back(s / "features.wps");
  std::string packages;
  std::map<std::string, int> ours;
  for (const fs::path& input : inputs) {
    const std::string stem = input.stem().string();
    fs::path odt = s / (stem + ".odt");
    RunResult r = s.run(std::string("-q -t odt --date ") + kDate + " -o " +
                        quote(odt.string()) + " " + quote(input.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path pdf = s / (stem + ".pdf");
    ASSERT_EQ(toPdf(s, input, pdf).status, 0);
    ours[stem + ".odt"] = pageCount(pdf);
    packages += " " + quote(odt.string());
  }
  OfficeCheckResult office = officeCheck("page-counts" + packages);
  if (office.status == kOfficeCheckSkip) GTEST_SKIP() << office.out;
  ASSERT_EQ(office.status, 0) << office.out;
  for (const auto& [name, count] : ours) {
    const int theirs = numberAfter(office.out, "\"" + name + "\":");
    ASSERT_GE(theirs, 0) << office.out;
    EXPECT_LE(std::abs(count - theirs), std::max(1, theirs / 10))
        << name << ": " << count << " pages here, " << theirs
        << " from the office suite";
  }
}

// The document's own saved date, where its file records one, in the
// document information and the XMP alike; never the conversion's date.
TEST(PdfTest, SavedDateInInformationAndMetadata) {
  NEED_TOOLS("pdfinfo");
  Scratch s("pdf_saved");
  DocumentContent doc = simpleContent("");
  doc.body = TextBuilder{};
  doc.body.run("Saved once", CharFormat{0, 12}).endParagraph(ParaFormat{});
  // 2024-03-05T14:30:00Z as a FILETIME, for the root directory entry.
  constexpr uint64_t kSaved = 133541226000000000ull;
  doc.rootTimes = {kSaved - 36000000000ull, kSaved};
  writeFile(s / "saved.wps", tools::composeDocument(doc));
  ASSERT_EQ(toPdf(s, s / "saved.wps", s / "saved.pdf").status, 0);
  const std::string bytes = readFile(s / "saved.pdf");
  EXPECT_NE(bytes.find("/CreationDate (D:20240305143000Z)"), std::string::npos);
  EXPECT_NE(bytes.find("/ModDate (D:20240305143000Z)"), std::string::npos);
  EXPECT_NE(bytes.find("<xmp:CreateDate>2024-03-05T14:30:00Z</xmp:CreateDate>"),
            std::string::npos);
  EXPECT_NE(bytes.find("<xmp:ModifyDate>2024-03-05T14:30:00Z</xmp:ModifyDate>"),
            std::string::npos);
  // From standard input: no title, the date still from the file.
  RunResult in = s.run("-q -t pdf -o in.pdf -", (s / "saved.wps").string());
  ASSERT_EQ(in.status, 0) << in.err;
  const std::string piped = readFile(s / "in.pdf");
  EXPECT_EQ(piped.find("/Title"), std::string::npos);
  EXPECT_EQ(piped.find("dc:title"), std::string::npos);
  EXPECT_NE(piped.find("/CreationDate (D:20240305143000Z)"), std::string::npos);
  // A name XML cannot carry whole still gives metadata that is XML: its
  // control character left out, its markup escaped.
  const fs::path odd = s / "odd\x01name&<.wps";
  fs::copy_file(s / "saved.wps", odd);
  ASSERT_EQ(toPdf(s, odd, s / "odd.pdf").status, 0);
  const std::string named = readFile(s / "odd.pdf");
  EXPECT_NE(named.find(">oddname&amp;&lt;.wps</rdf:li>"), std::string::npos);
}

}  // namespace
}  // namespace msw::test

#endif  // MSW_HAVE_PDF
