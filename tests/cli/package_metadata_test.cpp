// What the packages say about themselves and about the document's fields
// and faces: the program and its version, the source's name, the date the
// document was saved (never the conversion's), date fields fixed or live,
// the face table written the way the office clients honour it, and Symbol
// text mapped everywhere but in the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "cli_harness.h"
#include "fixtures.h"

namespace msw::test {
namespace {

using tools::CharFormat;
using tools::DocumentContent;
using tools::ParaFormat;

// 2024-03-05 14:30:00 UTC as a FILETIME.
constexpr uint64_t kSaved = 133541226000000000ull;
constexpr const char* kSavedText = "2024-03-05T14:30:00Z";

// One part of a ZIP package, through unzip (which takes `part` as a
// pattern: brackets need a backslash).
std::string partOf(const fs::path& package, const std::string& part) {
  std::string command =
      "unzip -p " + quote(package.string()) + " " + quote(part) + " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

DocumentContent datedLetter(bool saved) {
  DocumentContent doc;
  doc.fonts = {{0, "Tms Rmn"}, {1, "Symbol"}};
  doc.body.run(std::string("Written ") + tools::kDate, CharFormat{0, 12})
      .endParagraph(ParaFormat{});
  doc.body.run("Angle ", CharFormat{0, 12})
      .run("a+b", CharFormat{1, 12})
      .endParagraph(ParaFormat{});
  if (saved) doc.rootTimes = {kSaved - 36000000000ull, kSaved};
  return doc;
}

TEST(PackageMetadataTest, ProgramSourceAndSavedDateNeverTheConversionDate) {
  Scratch s("package_meta");
  if (std::system("unzip -v >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unzip is not installed";
  }
  std::string version = s.run("--version").out;  // "mswconv 0.1.0\n"
  ASSERT_GT(version.size(), 9u);
  const std::string generator =
      "mswconv/" + version.substr(8, version.size() - 9);
  writeFile(s / "saved.wps", tools::composeDocument(datedLetter(true)));
  writeFile(s / "unsaved.wps", tools::composeDocument(datedLetter(false)));
  for (const char* name : {"saved", "unsaved"}) {
    SCOPED_TRACE(name);
    bool saved = std::string(name) == "saved";
    std::string input = std::string(name) + ".wps";
    ASSERT_EQ(s.run("-q --date 2030-01-02 -o out.odt " + input).status, 0);
    ASSERT_EQ(s.run("-q --date 2030-01-02 -o out.docx " + input).status, 0);
    std::string meta = partOf(s / "out.odt", "meta.xml");
    std::string core = partOf(s / "out.docx", "docProps/core.xml");
    std::string app = partOf(s / "out.docx", "docProps/app.xml");
    EXPECT_TRUE(has(meta, "<meta:generator>" + generator + "</meta:generator>"))
        << meta;
    EXPECT_TRUE(has(app, "<Application>" + generator + "</Application>"))
        << app;
    EXPECT_TRUE(has(meta, "<dc:title>" + input + "</dc:title>")) << meta;
    EXPECT_TRUE(has(core, "<dc:title>" + input + "</dc:title>")) << core;
    EXPECT_EQ(has(meta, std::string("<dc:date>") + kSavedText + "</dc:date>"),
              saved)
        << meta;
    EXPECT_EQ(has(core, std::string(">") + kSavedText + "</dcterms:modified>"),
              saved)
        << core;
    EXPECT_EQ(has(meta, "dc:date") || has(meta, "creation-date"), saved);
    EXPECT_EQ(has(core, "dcterms:"), saved);
    for (const std::string& part : {meta, core, app}) {
      EXPECT_FALSE(has(part, "2030")) << part;
    }
    // --info and -t json report it beside the fields' date.
    RunResult info = s.run("--info " + input);
    RunResult json = s.run("-t json --date 2030-01-02 " + input);
    std::string field =
        saved ? std::string("\"savedDate\":\"") + kSavedText + "\""
              : std::string("\"savedDate\":null");
    EXPECT_TRUE(has(info.out, field)) << info.out;
    EXPECT_TRUE(has(json.out, field)) << json.out;
  }
  // Standard input has no name to be the title.
  ASSERT_EQ(s.run("-q -t odt -o in.odt -", (s / "saved.wps").string()).status,
            0);
  ASSERT_EQ(s.run("-q -t docx -o in.docx -", (s / "saved.wps").string()).status,
            0);
  EXPECT_FALSE(has(partOf(s / "in.odt", "meta.xml"), "dc:title"));
  EXPECT_FALSE(has(partOf(s / "in.docx", "docProps/core.xml"), "dc:title"));
  EXPECT_TRUE(has(partOf(s / "in.odt", "meta.xml"), kSavedText));
}

TEST(PackageMetadataTest, DateFieldsAreFixedOrLiveAndTheRestShowTheDate) {
  Scratch s("date_fields");
  if (std::system("unzip -v >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unzip is not installed";
  }
  writeFile(s / "dated.wps", tools::composeDocument(datedLetter(true)));
  for (const char* mode : {"", "--date-fields fixed ", "--date-fields live "}) {
    SCOPED_TRACE(mode);
    bool live = std::string(mode).find("live") != std::string::npos;
    std::string common = std::string("-q --date 2024-06-07 ") + mode;
    ASSERT_EQ(s.run(common + "-o d.odt dated.wps").status, 0);
    ASSERT_EQ(s.run(common + "-o d.docx dated.wps --manifest m.jsonl").status,
              0);
    std::string content = partOf(s / "d.odt", "content.xml");
    std::string document = partOf(s / "d.docx", "word/document.xml");
    EXPECT_TRUE(has(content, live ? "<text:date text:fixed=\"false\""
                                  : "<text:date text:fixed=\"true\""))
        << content;
    EXPECT_TRUE(has(content, ">2024-06-07</text:date>"));
    EXPECT_EQ(has(document, "w:fldLock"), !live) << document;
    EXPECT_TRUE(has(document, " DATE "));
    EXPECT_TRUE(has(document, ">2024-06-07</w:t>"));
    EXPECT_TRUE(has(readFile(s / "m.jsonl"), live
                                                 ? "\"dateFields\":\"live\""
                                                 : "\"dateFields\":\"fixed\""));
    for (const char* format : {"text", "html", "markdown"}) {
      std::string out = s.run(common + "-t " + format + " dated.wps").out;
      EXPECT_TRUE(has(out, "2024-06-07")) << format << ": " << out;
    }
  }
  RunResult bad = s.run("--date-fields sometimes dated.wps");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(has(bad.err, "use fixed or live")) << bad.err;
}

TEST(PackageMetadataTest, FacesAreWrittenAsTheClientFindsThem) {
  Scratch s("faces");
  if (std::system("unzip -v >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unzip is not installed";
  }
  DocumentContent doc = datedLetter(false);
  doc.body.run("no font told", CharFormat{9, 12}).endParagraph(ParaFormat{});
  writeFile(s / "faces.wps", tools::composeDocument(doc));
  ASSERT_EQ(s.run("-q -o f.odt faces.wps").status, 0);
  ASSERT_EQ(s.run("-q -o f.docx faces.wps").status, 0);
  std::string styles = partOf(s / "f.odt", "styles.xml");
  EXPECT_TRUE(has(styles,
                  "<style:font-face style:name=\"Tms Rmn\" "
                  "svg:font-family=\"&apos;Liberation Serif&apos;\" "
                  "style:font-family-generic=\"roman\" "
                  "style:font-pitch=\"variable\"/>"))
      << styles;
  EXPECT_TRUE(has(styles,
                  "<style:font-face style:name=\"Symbol\" "
                  "svg:font-family=\"&apos;OpenSymbol&apos;\""))
      << styles;
  // Runs without a font take font 0.
  EXPECT_TRUE(has(styles,
                  "<style:text-properties style:font-name=\"Tms Rmn\" "
                  "fo:font-size=\"10pt\""))
      << styles;
  std::string table = partOf(s / "f.docx", "word/fontTable.xml");
  EXPECT_TRUE(has(table,
                  "<w:font w:name=\"Liberation Serif\"><w:altName "
                  "w:val=\"Tms Rmn\"/><w:family w:val=\"roman\"/><w:pitch "
                  "w:val=\"variable\"/></w:font>"))
      << table;
  EXPECT_TRUE(has(table,
                  "<w:font w:name=\"OpenSymbol\"><w:altName "
                  "w:val=\"Symbol\"/>"))
      << table;
  std::string docxStyles = partOf(s / "f.docx", "word/styles.xml");
  EXPECT_TRUE(has(docxStyles,
                  "<w:rPrDefault><w:rPr><w:rFonts "
                  "w:ascii=\"Liberation Serif\""))
      << docxStyles;
  EXPECT_TRUE(has(partOf(s / "f.docx", "word/_rels/document.xml.rels"),
                  "Target=\"fontTable.xml\""));
  EXPECT_TRUE(has(partOf(s / "f.docx", "\\[Content_Types\\].xml"),
                  "/word/fontTable.xml"));

  // Symbol text: its glyphs everywhere, the document's bytes in JSON and
  // the trace.
  EXPECT_TRUE(has(s.run("-t text faces.wps").out, "Angle α+β"));
  EXPECT_TRUE(has(s.run("-t markdown faces.wps").out, "Angle α+β"));
  std::string html = s.run("-t html faces.wps").out;
  EXPECT_TRUE(has(html, "font-family:&quot;OpenSymbol&quot;,serif")) << html;
  EXPECT_TRUE(has(html, "α+β"));
  EXPECT_TRUE(has(s.run("-t json faces.wps").out,
                  "{\"type\":\"text\",\"text\":\"α+β\",\"bytes\":\"612b62\"}"));
  EXPECT_TRUE(has(s.run("-t trace faces.wps").out, "TEXT \"a+b\""));
  EXPECT_TRUE(has(partOf(s / "f.odt", "content.xml"), "α+β"));
  EXPECT_TRUE(has(partOf(s / "f.docx", "word/document.xml"), "α+β"));
}

}  // namespace
}  // namespace msw::test
