// The ODT and the DOCX of one document printed by the office suite (never
// given a Works file): tab stops, the header and the body where the
// document puts them and the same in both, the same pages and faces, old
// face names printed in their kind, Symbol text in Greek. Every package is
// printed in one call of the suite.
#include <fstream>

#include "fixtures.h"
#include "office_check.h"

namespace msw::test {
namespace {

using tools::CharFormat;
using tools::DocumentContent;
using tools::ParaFormat;
using tools::TabKind;
using tools::TextBuilder;
using tools::Variant;

constexpr const char* kDate = "2024-03-05";

std::string sentence(int n) {
  return "Paragraph " + std::to_string(n) +
         " of the ledger notes, long enough to wrap onto a second line of "
         "the page in either package when it is printed at this size.";
}

// Old face names only; font 0 is the one runs without a font take.
DocumentContent oldFaces() {
  DocumentContent doc;
  doc.fonts = {{0, "Roman"}, {1, "Helv"},   {2, "Cour"},   {3, "Modern"},
               {4, "Swiss"}, {5, "Script"}, {6, "Tms Rmn"}};
  for (uint8_t f = 0; f < 7; ++f) {
    doc.body
        .run("Face " + doc.fonts[f].name + " prints its kind.",
             CharFormat{f, 11})
        .endParagraph(ParaFormat{});
  }
  return doc;
}

DocumentContent onlyTmsRmn() {
  DocumentContent doc;
  doc.fonts = {{0, "Tms Rmn"}};
  for (int n = 1; n <= 6; ++n) {
    doc.body.run(sentence(n), CharFormat{0, 12}).endParagraph(ParaFormat{});
  }
  return doc;
}

DocumentContent symbolText() {
  DocumentContent doc;
  doc.fonts = {{0, "Times New Roman"}, {1, "Symbol"}};
  doc.body.run("Angles ", CharFormat{0, 12})
      .run("abgd", CharFormat{1, 12})
      .run(" and ", CharFormat{0, 12})
      .run("p\xB9\xA5", CharFormat{1, 12})
      .endParagraph(ParaFormat{});
  return doc;
}

// No font table: runs take Times New Roman in both packages, over pages.
DocumentContent noFontTable() {
  DocumentContent doc;
  doc.fonts = {};
  for (int n = 1; n <= 70; ++n) {
    doc.body.run(sentence(n), CharFormat{0, 12}).endParagraph(ParaFormat{});
  }
  return doc;
}

// A header taller than the room above the top margin pushes the body down.
DocumentContent tallHeader() {
  DocumentContent doc;
  doc.fonts = {{0, "Times New Roman"}, {1, "Arial"}};
  for (int n = 1; n <= 5; ++n) {
    doc.header.run("Letterhead line " + std::to_string(n), CharFormat{1, 10})
        .endParagraph(ParaFormat{});
  }
  doc.footer.run(std::string("Folio ") + tools::kPageNumber, CharFormat{1, 9})
      .endParagraph(ParaFormat{});
  for (int n = 1; n <= 40; ++n) {
    doc.body
        .run(n == 1 ? "Bodytext begins here." : sentence(n), CharFormat{0, 11})
        .endParagraph(ParaFormat{});
  }
  return doc;
}

// Works 3.0 with header and footer blocks over many pages, and small top
// and bottom margins that hold the header's distance inside them.
DocumentContent longWorks3(bool smallMargins) {
  DocumentContent doc;
  doc.variant = Variant::fe04;
  doc.fonts = {{0, "Times New Roman"}, {1, "Courier New"}};
  doc.headerBlock = "Ledger head";
  doc.footerBlock = "Folio &p";
  if (smallMargins) {
    doc.layout[0] = 360;  // top
    doc.layout[1] = 360;  // bottom
  }
  ParaFormat spaced;
  spaced.spaceAfter = 120;
  for (int n = 1; n <= 90; ++n) {
    doc.body
        .run(n == 1 ? std::string("Firstline of the ledger.") : sentence(n),
             CharFormat{static_cast<uint8_t>((n + 1) % 2), 11})
        .endParagraph(spaced);
  }
  return doc;
}

// The same in two columns: the columns are no part of the page in the
// ODT, and header, body and footer must still print where the DOCX has them.
DocumentContent longWorks3Columns() {
  DocumentContent doc = longWorks3(false);
  doc.columnWord = 0x0800 | 2 << 1;  // columns on, two of them
  doc.columnSpacing = 360;
  return doc;
}

// An indented paragraph with a first-line indent and a right tab, and one
// whose first line hangs out to the margin with a stop left of its indent:
// each stop lands at the margin plus its position, in both packages.
DocumentContent indentedTabs() {
  DocumentContent doc;
  doc.fonts = {{0, "Times New Roman"}};
  ParaFormat p;
  p.leftIndent = 1440;
  p.firstLine = 360;
  p.tabs = {{2880, TabKind::left, 0}, {5760, TabKind::right, '.'}};
  doc.body
      .run(std::string("Item") + tools::kTab + "Lamp oil" + tools::kTab +
               "12.50",
           CharFormat{0, 11})
      .endParagraph(p);
  ParaFormat hanging;
  hanging.leftIndent = 1440;
  hanging.firstLine = -1440;
  hanging.tabs = {{720, TabKind::left, 0}};
  doc.body.run(std::string("Hang") + tools::kTab + "Stopped", CharFormat{0, 11})
      .endParagraph(hanging);
  return doc;
}

struct Document {
  std::string name;
  fs::path input;
};

TEST(RenditionsTest, BothPackagesPrintWhereTheDocumentPutsThings) {
  Scratch s("renditions");
  std::vector<Document> docs = {
      {"letter", examplesDir() / "letter.wps"},
      {"letter-works3", examplesDir() / "letter-works3.wps"},
      {"picture", examplesDir() / "picture.wps"},
  };
  const std::pair<const char*, DocumentContent> built[] = {
      {"old-faces", oldFaces()},
      {"tms-rmn", onlyTmsRmn()},
      {"no-font-table", noFontTable()},
      {"symbol", symbolText()},
      {"tall-header", tallHeader()},
      {"long-works3", longWorks3(false)},
      {"small-margins", longWorks3(true)},
      {"indented-tabs", indentedTabs()},
      {"columns-works3", longWorks3Columns()},
  };
  for (const auto& [name, content] : built) {
    fs::path input = s / (std::string(name) + ".wps");
    writeFile(input, tools::composeDocument(content));
    docs.push_back({name, input});
  }
  auto package = [&](const std::string& name, const char* kind) {
    return (s / (name + "." + kind)).string();
  };
  for (const Document& d : docs) {
    for (const char* kind : {"odt", "docx"}) {
      RunResult r =
          s.run(std::string("-q -t ") + kind + " --date " + kDate + " -o " +
                quote(package(d.name, kind)) + " " + quote(d.input.string()));
      ASSERT_EQ(r.status, 0) << d.name << ": " << r.err;
    }
  }
  // The first line of the header and of the body, by document.
  auto heights = [](const std::string& name) -> std::string {
    if (name == "letter" || name == "letter-works3")
      return R"("Harbour", "Mrs")";
    if (name == "tall-header") return R"("Letterhead", "Bodytext", "Folio")";
    if (name == "long-works3" || name == "small-margins" ||
        name == "columns-works3") {
      return R"("Ledger", "Firstline", "Folio")";
    }
    return "";
  };
  std::string spec = "{\"pairs\": [";
  for (size_t i = 0; i < docs.size(); ++i) {
    const std::string& n = docs[i].name;
    spec += (i ? ",\n" : "\n") + std::string("{\"name\": \"") + n +
            "\", \"odt\": \"" + package(n, "odt") + "\", \"docx\": \"" +
            package(n, "docx") + "\", \"heights\": [" + heights(n) + "]}";
  }
  spec += "],\n\"right\": [";
  bool first = true;
  for (const char* kind : {"odt", "docx"}) {
    // The letter's price list: indent 720, right tab at 7920 from the
    // margin of 90 pt, so "£45.00" ends at 486 pt.
    spec += std::string(first ? "" : ",") + "{\"package\": \"" +
            package("letter", kind) + "\", \"word\": \"£45.00\", \"x\": 486}," +
            "{\"package\": \"" + package("indented-tabs", kind) +
            "\", \"word\": \"12.50\", \"x\": 378}";
    first = false;
  }
  spec += "],\n\"left\": [";
  first = true;
  for (const char* kind : {"odt", "docx"}) {
    // A stop at 720 twips in a paragraph indented 1440: at 90 + 36 pt.
    spec += std::string(first ? "" : ",") + "{\"package\": \"" +
            package("indented-tabs", kind) +
            "\", \"word\": \"Stopped\", \"x\": 126}";
    first = false;
  }
  spec += "],\n\"at\": [";
  first = true;
  for (const char* kind : {"odt", "docx"}) {
    // The header's first line 36 pt below the edge, the body at the top
    // margin (72 pt); with margins of 18 pt, the header at 9 pt.
    spec += std::string(first ? "" : ",") + "{\"package\": \"" +
            package("letter", kind) + "\", \"word\": \"Harbour\", \"y\": 36}," +
            "{\"package\": \"" + package("long-works3", kind) +
            "\", \"word\": \"Ledger\", \"y\": 36}," + "{\"package\": \"" +
            package("long-works3", kind) +
            "\", \"word\": \"Firstline\", \"y\": 72}," + "{\"package\": \"" +
            package("small-margins", kind) +
            "\", \"word\": \"Ledger\", \"y\": 9}";
    first = false;
  }
  spec += "],\n\"faces\": [";
  first = true;
  for (const char* kind : {"odt", "docx"}) {
    spec += std::string(first ? "" : ",") + "{\"package\": \"" +
            package("tms-rmn", kind) + "\", \"all\": \"Serif\"}," +
            "{\"package\": \"" + package("no-font-table", kind) +
            "\", \"all\": \"Serif\"}";
    first = false;
  }
  spec += "],\n\"text\": [";
  first = true;
  for (const char* kind : {"odt", "docx"}) {
    spec += std::string(first ? "" : ",") + "{\"package\": \"" +
            package("symbol", kind) + "\", \"has\": \"Angles αβγδ and π≠∞\"}";
    first = false;
  }
  spec += "]}\n";
  fs::path specFile = s / "spec.json";
  writeFile(specFile, spec);
  MSW_OFFICE_CHECK("renditions " + quote(specFile.string()));
}

}  // namespace
}  // namespace msw::test
