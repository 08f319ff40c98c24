// DOCX packages of the examples and of composed documents with headers,
// footers, fields, tab leaders, columns and objects, read back by the office
// clients (the suite only ever sees the packages); their bytes stay the same
// from run to run.
#include <gtest/gtest.h>
#include <zlib.h>

#include "cli_harness.h"
#include "fixtures.h"
#include "host/archive/conversion.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"
#include "host/writers/package.h"
#include "mswreader/abi.h"
#include "office_check.h"

namespace msw::test {
namespace {

using tools::CharFormat;
using tools::ParaFormat;
using tools::TabKind;

// The lambda runs once, on the first call, and every test then shares the same plugin. It is held
// by pointer and never deleted, so the reference stays valid until the process ends.
const host::ReaderPlugin& plugin() {
  static const host::ReaderPlugin* p = [] {
    ReaderEntryTable table{};
    mswGetReaderInterface(&table);
    auto* loaded = new host::ReaderPlugin;
    // The entry table comes from a direct call into the reader linked into this program; the built
    // container library is passed on by path.
    loaded->useTable(table, std::string(MSW_BINARY_DIR) + "/bin/" +
                                host::containerLibraryName());
    return loaded;
  }();
  return *p;
}

// The package of a document, converted in-process the way mswconv -t docx
// converts it.
std::string docxOf(const host::DocumentSource& source,
                   host::Output* sink = nullptr, bool* outputOk = nullptr) {
  host::WriterOptions options;
  options.date = "2000-01-02";
  host::StringOutput out;
  auto writer = host::makeDocxWriter(options, sink ? *sink : out);
  host::DriverOptions driver;
  driver.readObjects = true;
  host::DriverResult r =
      host::convertDocument(plugin(), source, *writer, driver);
  EXPECT_TRUE(r.ok()) << r.message;
  writer->flush();
  if (outputOk != nullptr) {
    *outputOk = writer->outputOk();
  } else {
    EXPECT_TRUE(writer->outputOk());
  }
  return out.text;
}

host::DocumentSource exampleSource(const std::string& name) {
  host::DocumentSource source;
  source.path = (examplesDir() / name).string();
  return source;
}

host::DocumentSource memorySource(std::vector<uint8_t> bytes) {
  host::DocumentSource source;
  source.memory = std::move(bytes);
  source.inMemory = true;
  return source;
}

// A w x h PNG of one colour, its resolution unstated (so 96 dpi).
std::vector<uint8_t> png(uint32_t w, uint32_t h) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Appends one chunk: big-endian length, four-letter kind, data, CRC. The CRC covers kind and
  // data but not the length, so those two are gathered in a body of their own first.
  auto chunk = [&](const char* kind, const std::vector<uint8_t>& data) {
    uint32_t n = static_cast<uint32_t>(data.size());
    // Highest byte first: a length of 13 goes out as 0, 0, 0, 13.
    for (int i = 3; i >= 0; --i)
      out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    std::vector<uint8_t> body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int i = 3; i >= 0; --i)
      out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {w, h}) {
    for (int i = 3; i >= 0; --i)
      ihdr.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Eight bits a sample, RGB without alpha, then the standard compression and filter methods and
  // no interlacing. With the two sizes before them this makes the 13 bytes IHDR must have.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < h; ++y) {
    // Each row starts with its filter type, 0 for unfiltered, so a 48 x 24 picture has 24 * (1 +
    // 48 * 3) = 3480 raw bytes.
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) raw.insert(raw.end(), {200, 60, 40});
  }
  // The buffer starts at the worst-case size; compress() then overwrites the size with the bytes
  // really used, and the resize below cuts the unused tail, which must not end up in the chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> idat(size);
  compress(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  idat.resize(size);
  chunk("IHDR", ihdr);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return out;
}

// Three pages in two columns: the header (with the page number) left off
// the first page, a dated footer, a stop of every kind with every leader,
// a picture and an object that is not one.
std::vector<uint8_t> richDocument() {
  tools::DocumentContent doc;
  doc.variant = tools::Variant::fe04;
  doc.fonts = {{0, "Times New Roman"}, {1, "Arial"}};
  doc.headerBlock = "Quarterly stock list page &p";
  doc.footerBlock = "Printed &d";
  doc.layout[7] = 1;        // no header on the first page
  doc.columnWord = 0x0805;  // columns on, two of them
  doc.columnSpacing = 360;
  CharFormat f;
  ParaFormat tabs;
  // Positions are in twips, 1440 to the inch. The four leaders differ on purpose: the test expects
  // the "=" of the last stop to come out on all four.
  tabs.tabs = {{1440, TabKind::left, '.'},
               {3600, TabKind::centre, '-'},
               {5040, TabKind::right, '_'},
               {7200, TabKind::decimal, '='}};
  auto& b = doc.body;
  b.run("Opening stock", f).endParagraph(ParaFormat{});
  // Four tabs for four stops, so "b" falls on the left stop, "c" on the centred one, "d" on the
  // right one and "1.5" on the decimal one.
  b.run(std::string("a") + tools::kTab + "b" + tools::kTab + "c" + tools::kTab +
            "d" + tools::kTab + "1.5",
        f)
      .endParagraph(tabs);
  // Tab stops stay in force until a paragraph's other values change.
  ParaFormat spaced;
  // Any value unlike the previous paragraph's would do; this one ends the stops above, and the
  // test expects the next paragraph to have none.
  spaced.spaceBefore = 120;
  // The two object characters stand in the order of the objects listed at the end: the picture
  // first, then the storage.
  b.run(std::string(1, tools::kObject), f).endParagraph(spaced);
  b.run(std::string(1, tools::kObject), f).endParagraph(spaced);
  // This break and the next one make the three pages the test counts.
  b.run(std::string(1, tools::kPageBreak) + "Second sheet", f)
      .endParagraph(ParaFormat{});
  b.run(std::string(1, tools::kPageBreak) + "Third sheet", f)
      .endParagraph(ParaFormat{});
  tools::ObjectContent picture;
  // At 96 dpi, 48 x 24 pixels are 0.5 x 0.25 inch, which gives the 720 x 360 twips the test
  // expects.
  picture.data = png(48, 24);
  picture.streamNumber = 1;
  tools::ObjectContent storage;
  storage.data = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // Zeros fill the object up to 512 bytes. It holds no picture, so the test looks for it under
  // embeddings, with a line of text in its place.
  storage.data.resize(512, 0);
  // This number returns in the expected part name, "object-2.ole".
  storage.streamNumber = 2;
  doc.objects = {picture, storage};
  return tools::composeDocument(doc);
}

// The text rendering of a document, for the words the suite must show.
fs::path textOf(const Scratch& s, const fs::path& document,
                const std::string& name) {
  // The date must match the one in docxOf(), or the words of a date field would differ between the
  // text and the package.
  RunResult r = s.run("--date 2000-01-02 " + quote(document.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  fs::path text = s / (name + ".txt");
  writeFile(text, r.out);
  return text;
}

TEST(DocxTest, ExamplesOpenInTheClients) {
  struct Case {
    const char* example;
    const char* expect;
    std::vector<std::string> everyPage;
    int pages;
  };
  // Expected values name only what matters for each example; measures are in twips, so 12240 x
  // 15840 is a page of 8.5 x 11 inches.
  const Case cases[] = {
      {"letter.wps",
       R"({"page": {"width": 12240, "height": 15840, "margins": {"top": 1440,
           "bottom": 1440, "left": 1800, "right": 1800}, "columns": 1},
           "title_page": false,
           "header": "Harbour Lane Books\t\tSecondhand and antiquarian",
           "footer": "\tPage 1",
           "fields": [{"flow": "footer", "kind": "page-number"},
                      {"flow": "body", "kind": "date", "fixed": true,
                       "text": "2000-01-02"}],
           "paragraphs": [
             {"flow": "header", "tabs": [
               {"position": 4320, "kind": "center", "leader": ""},
               {"position": 8640, "kind": "right", "leader": ""}]},
             {"flow": "body", "text": "The Mill on the Floss (1860, first edition)\t\u00a345.00",
              "tabs": [{"position": 7920, "kind": "right", "leader": "."}]},
             {"flow": "body", "text": "Copies\tTitle\tYear\tPrice", "tabs": [
               {"position": 1440, "kind": "left"},
               {"position": 5040, "kind": "center"},
               {"position": 7920, "kind": "decimal"}]},
             {"flow": "body", "text": "Signed\t",
              "tabs": [{"position": 5040, "leader": "_"}]}]})",
       {"Harbour Lane Books Secondhand and antiquarian", "Page {page}"},
       2},
      {"letter-works3.wps",
       R"({"header": "Harbour Lane Books - Secondhand and antiquarian",
           "footer": "Page 1", "title_page": false,
           "fields": [{"flow": "footer", "kind": "page-number"},
                      {"flow": "body", "kind": "date", "fixed": true}]})",
       {"Harbour Lane Books - Secondhand and antiquarian", "Page {page}"},
       2},
      {"picture.wps",
       R"({"page": {"columns": 1},
           "pictures": [{"flow": "body", "part": "word/media/image1.bmp",
                         "bytes": 13878, "width": 1919, "height": 959}]})",
       {},
       1},
  };
  Scratch s("docx_examples");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    // Package and text files carry the example's name, because all cases share one scratch
    // directory.
    fs::path package = s / (std::string(c.example) + ".docx");
    writeFile(package, docxOf(exampleSource(c.example)));
    std::string args =
        "check " + quote(package.string()) + " --expect " + quote(c.expect) +
        " --words " +
        quote(textOf(s, examplesDir() / c.example, c.example).string()) +
        " --page-count " + std::to_string(c.pages);
    // The option is repeated for each text; the picture example has none and adds nothing.
    for (const std::string& text : c.everyPage) {
      args += " --every-page " + quote(text);
    }
    MSW_OFFICE_CHECK(args);
  }
}

TEST(DocxTest, HeaderOffTheFirstPageFieldsLeadersColumnsAndObjects) {
  Scratch s("docx_rich");
  std::string bytes = docxOf(memorySource(richDocument()));
  fs::path package = s / "rich.docx";
  writeFile(package, bytes);
  // Every leader of a paragraph is "=", which becomes a heavy rule.
  const char* expect = R"({
      "page": {"columns": 2}, "title_page": true,
      "header": "Quarterly stock list page 1", "header_first": "",
      "footer": "Printed 2000-01-02", "footer_first": "Printed 2000-01-02",
      "fields": [{"flow": "header", "kind": "page-number"},
                 {"flow": "footer", "kind": "date", "fixed": true,
                  "text": "2000-01-02"}],
      "paragraphs": [
        {"flow": "body", "text": "a\tb\tc\td\t1.5", "tabs": [
          {"position": 1440, "kind": "left", "leader": "heavy"},
          {"position": 3600, "kind": "center", "leader": "heavy"},
          {"position": 5040, "kind": "right", "leader": "heavy"},
          {"position": 7200, "kind": "decimal", "leader": "heavy"}]},
        {"flow": "body", "text": "", "tabs": []},
        {"flow": "body", "text": "[object 1: embeddings/object-2.ole]"}],
      "pictures": [{"flow": "body", "part": "word/media/image1.png",
                    "width": 720, "height": 360}]})";
  MSW_OFFICE_CHECK("check " + quote(package.string()) + " --expect " +
                   quote(expect) + " --page-count 3" +
                   " --every-page 'Printed'");
  // The header's absence needs the text of the laid-out pages: the package itself stores "page 1"
  // as the header's text, though no page may show it.
  OfficeCheckResult pages = officeCheck("pages " + quote(package.string()));
  // The skip must come before the searches, which would otherwise run on output that holds no
  // pages.
  if (pages.status == kOfficeCheckSkip) GTEST_SKIP() << pages.out;
  EXPECT_EQ(pages.out.find("Quarterly stock list page 1"), std::string::npos);
  EXPECT_NE(pages.out.find("Quarterly stock list page 2"), std::string::npos);
  EXPECT_NE(pages.out.find("Quarterly stock list page 3"), std::string::npos);
}

TEST(DocxTest, SameInputSameBytes) {
  for (const char* name : {"letter.wps", "picture.wps"}) {
    SCOPED_TRACE(name);
    std::string first = docxOf(exampleSource(name));
    // Two empty packages would compare equal, so emptiness is ruled out first.
    EXPECT_FALSE(first.empty());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two binary packages.
    EXPECT_TRUE(first == docxOf(exampleSource(name)));
  }
  // The document is composed anew for each side, so the composer's bytes have to repeat as well.
  EXPECT_TRUE(docxOf(memorySource(richDocument())) ==
              docxOf(memorySource(richDocument())));

  // mswconv picks DOCX from the extension and writes the same package each
  // time, to a file as to a pipe.
  Scratch s("docx_cli");
  std::string letter = quote((examplesDir() / "letter.wps").string());
  ASSERT_EQ(s.run("--date 2000-01-02 -o a.docx " + letter).status, 0);
  // A pipe has no extension to go by, so the format is named here.
  RunResult piped = s.run("--date 2000-01-02 -t docx " + letter);
  ASSERT_EQ(piped.status, 0) << piped.err;
  // "PK" opens a ZIP archive, which shows that the extension alone selected DOCX.
  EXPECT_EQ(readFile(s / "a.docx").substr(0, 2), "PK");
  EXPECT_TRUE(readFile(s / "a.docx") == piped.out);
}

// Writes fail after `limit` bytes.
class FailingOutput : public host::Output {
 public:
  explicit FailingOutput(size_t limit) : limit_(limit) {}
  bool write(std::string_view bytes) override {
    // Refused bytes count too, so the total never falls back and every write after the first
    // failure fails as well.
    written_ += bytes.size();
    // Reaching the limit exactly still succeeds: with a limit of 100, writes of 60 and 40 pass and
    // one more byte fails.
    return written_ <= limit_;
  }

 private:
  size_t limit_;
  size_t written_ = 0;
};

TEST(DocxTest, AFailedWriteIsReported) {
  // The limits make writing fail at the first byte, early on and further in. Each has to stay
  // below the size of the letter's package, or no write would fail.
  for (size_t limit : {size_t{0}, size_t{100}, size_t{3000}}) {
    SCOPED_TRACE(limit);
    FailingOutput out(limit);
    // Starts as true, so the check below passes only if docxOf() really stored a failure.
    bool ok = true;
    docxOf(exampleSource("letter.wps"), &out, &ok);
    EXPECT_FALSE(ok);
  }
}

}  // namespace
}  // namespace msw::test
