// Layout values that are valid but cannot be printed as they stand are held
// to a printable page: every word of the text rendering must be on the
// pages the office suite prints of the ODT and DOCX packages, the held
// kinds are warnings of a whole result, and -t json keeps the document's
// own values beside the held ones. The suite is given our packages only.
#include <cstdlib>
#include <sstream>

#include "fixtures.h"
#include "geometry_docs.h"
#include "office_check.h"

namespace msw::test {
namespace {

constexpr const char* kDate = "2024-03-05";

TEST(GeometryTest, HeldValuesAreWarningsOfAWholeResult) {
  Scratch s("geometry_warn");
  std::vector<GeometryDoc> docs = geometryDocs(0);
  struct Case {
    const char* doc;
    const char* warning;  // a word of the one warning expected
  };
  const Case cases[] = {
      {"ten-columns-wide-gap", "columns that do not fit"},
      {"first-line-far-left", "indents"},
      {"small-page-wide-margins", "margins"},
      {"spacing-taller-than-page", "spacing"},
      {"type-taller-than-page", "font sizes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const GeometryDoc* doc = nullptr;
    for (const GeometryDoc& d : docs) {
      if (d.name == c.doc) doc = &d;
    }
    ASSERT_NE(doc, nullptr);
    fs::path in = s / (doc->name + ".wps");
    writeFile(in, tools::composeDocument(doc->content));
    for (const char* format : {"odt", "docx"}) {
      SCOPED_TRACE(format);
      RunResult r = s.run(std::string("-t ") + format + " -o out." + format +
                          " --manifest m.jsonl " + quote(in.string()));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      // Once per kind, however many paragraphs were held.
      size_t first = r.err.find("held for printing");
      ASSERT_NE(first, std::string::npos);
      EXPECT_EQ(r.err.find("held for printing", first + 1), std::string::npos)
          << r.err;
      std::string manifest = readFile(s / "m.jsonl");
      EXPECT_NE(manifest.find("\"status\":\"converted\""), std::string::npos)
          << manifest;
      EXPECT_NE(manifest.find("held for printing"), std::string::npos)
          << manifest;
    }
  }
  // A sound document is held in nothing.
  RunResult r = s.run("-t odt -o letter.odt " +
                      quote((examplesDir() / "letter.wps").string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("held for printing"), std::string::npos) << r.err;
}

TEST(GeometryTest, JsonAndInfoKeepTheDocumentsValuesAndSayWhatWasHeld) {
  Scratch s("geometry_json");
  std::vector<GeometryDoc> docs = geometryDocs(0);
  fs::path in = s / "cols.wps";
  writeFile(in, tools::composeDocument(docs[0].content));
  RunResult r = s.run("-t json " + quote(in.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The document's own columns, then the held ones: four columns of 1440
  // twips with 960 between them on the 8640-twip text area.
  EXPECT_NE(r.out.find("\"columns\":{\"count\":10,\"spacing\":31680"),
            std::string::npos)
      << r.out.substr(0, 800);
  EXPECT_NE(r.out.find("\"printable\":{\"page\":{\"width\":12240"),
            std::string::npos)
      << r.out.substr(0, 800);
  EXPECT_NE(r.out.find("\"columns\":{\"count\":4,\"spacing\":960"),
            std::string::npos)
      << r.out.substr(0, 800);
  EXPECT_NE(r.out.find("\"adjustedForPrinting\":[\"columns\"]"),
            std::string::npos)
      << r.out.substr(r.out.size() - 300);
  // The held values are no warning of the JSON, which keeps the originals.
  EXPECT_EQ(r.err.find("held for printing"), std::string::npos) << r.err;

  r = s.run("--info " + quote(in.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"columns\":{\"count\":10,\"spacing\":31680"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"adjustedForPrinting\":[\"columns\"]"),
            std::string::npos)
      << r.out;

  fs::path indent = s / "indent.wps";
  writeFile(indent, tools::composeDocument(docs[1].content));
  r = s.run("-t json " + quote(indent.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"firstLine\":-31680"), std::string::npos) << r.out;
  // Held to the page's left edge: the margin's 1800 twips.
  EXPECT_NE(r.out.find("\"printable\":{\"left\":0,\"right\":0,"
                       "\"firstLine\":-1800"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"adjustedForPrinting\":[\"indents\"]"),
            std::string::npos)
      << r.out;
}

// Every word of -t text on the pages the suite prints, for the fixed
// cases, documents of random values (MSW_GEOMETRY_RANDOM of them; a few by
// default) and the examples, all in one call of the suite.
TEST(GeometryTest, EveryWordIsOnThePrintedPages) {
  Scratch s("geometry_pages");
  int randomCount = 4;
  if (const char* n = std::getenv("MSW_GEOMETRY_RANDOM")) {
    randomCount = std::atoi(n);
  }
  std::vector<fs::path> inputs;
  for (const GeometryDoc& d : geometryDocs(randomCount)) {
    fs::path in = s / (d.name + ".wps");
    writeFile(in, tools::composeDocument(d.content));
    inputs.push_back(in);
  }
  for (const char* example : {"letter", "letter-works3", "picture"}) {
    inputs.push_back(examplesDir() / (std::string(example) + ".wps"));
  }
  std::string list;
  for (const fs::path& in : inputs) {
    const std::string stem = in.stem().string();
    fs::path text = s / (stem + ".txt");
    RunResult r = s.run(std::string("-q --date ") + kDate + " -o " +
                        quote(text.string()) + " " + quote(in.string()));
    ASSERT_EQ(r.status, 0) << stem << ": " << r.err;
    for (const char* format : {"odt", "docx"}) {
      fs::path package = s / (stem + "." + format);
      r = s.run(std::string("-q --date ") + kDate + " -o " +
                quote(package.string()) + " " + quote(in.string()));
      ASSERT_EQ(r.status, 0) << stem << ": " << r.err;
      list += text.string() + " " + package.string() + "\n";
    }
  }
  writeFile(s / "list", list);
  MSW_OFFICE_CHECK("onpage " + quote((s / "list").string()));
  // For a closer look: every count, and the files kept in that folder.
  if (const char* keep = std::getenv("MSW_GEOMETRY_REPORT")) {
    std::cout << officeCheck("onpage " + quote((s / "list").string())).out;
    fs::copy(
        s.dir(), keep,
        fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace msw::test
