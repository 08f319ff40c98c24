// Documents for the Python module's tests and the cluster recipe's, made
// with the tests' document builder:
//
//   make_documents tree DIR COUNT   COUNT small letters below DIR, spread
//                                   over a few nested folders, Works 3.0
//                                   and 4.0 alternately, those of 4.0 with
//                                   a header and footer
//   make_documents large FILE MIB   one document of about MIB MiB of plain
//                                   paragraphs, which takes many fills
//   make_documents object FILE 1    a paragraph with an object that is no
//                                   picture (a placeholder on PDF pages)
//   make_documents thai FILE 1      Thai letters of code page 874, which
//                                   the metric-compatible faces lack
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "composer/wps_composer.h"
#include "support/compound_file.h"
#include "support/doc_builder.h"

namespace fs = std::filesystem;
using msw::test::DocBuilder;
using msw::test::Run;

namespace {

struct Random {
  uint64_t state;
  uint32_t below(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33) % n;
  }
};

const char* const kWords[] = {
    "harbour", "letter", "books",  "the",    "of",     "and",   "winter",
    "garden",  "supper", "a",      "parish", "to",     "in",    "orchard",
    "lane",    "we",     "shall",  "meet",   "with",   "old",   "friends",
    "café",    "naïve",  "façade", "hymn",   "bridge", "river", "mill"};

void appendProse(std::string& out, Random& r, size_t bytes) {
  const size_t end = out.size() + bytes;
  bool capital = true;
  while (out.size() < end) {
    std::string w = kWords[r.below(sizeof kWords / sizeof kWords[0])];
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    out += w;
    capital = r.below(10) == 0;
    out += capital ? ". " : (r.below(8) == 0 ? ", " : " ");
  }
}

// The words are UTF-8 above; the document holds Windows-1252.
std::string toCp1252(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == 0xC3 && i + 1 < utf8.size()) {
      out += static_cast<char>(static_cast<unsigned char>(utf8[++i]) + 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<uint8_t> letter(uint32_t n) {
  Random r{7000u + n};
  const bool fe06 = n % 2 == 1;
  DocBuilder d(fe06 ? msw::test::Variant::fe06 : msw::test::Variant::fe04);
  std::string text = fe06 ? "Harbour Lane\r\nPage one\r\n" : "";
  const uint32_t start = 256 + static_cast<uint32_t>(text.size());
  text += "\t\tTwelve Orchard Lane\r\nDear Mrs Whitaker,\r\n";
  std::vector<Run> paraRuns{
      Run::codes(start, {0x0F, 0x05, 0x00, 0x01, 0x40, 0x0B, 0x01})};
  std::vector<Run> charRuns{Run::props(start, {0x00, 0x00, 0x00, 0x00, 0x18})};
  const uint32_t paragraphs = 2 + r.below(5);
  for (uint32_t p = 0; p < paragraphs; ++p) {
    const uint32_t at = 256 + static_cast<uint32_t>(text.size());
    paraRuns.push_back(Run::codes(at, {0x16, 0x78, 0x00}));
    appendProse(text, r, 80 + r.below(400));
    const uint32_t bold = 256 + static_cast<uint32_t>(text.size());
    charRuns.push_back(Run::props(bold, {0x01, 0x00, 0x00, 0x00, 0x18}));
    text += "Harvest Supper";
    const uint32_t back = 256 + static_cast<uint32_t>(text.size());
    charRuns.push_back(Run::props(back, {0x00, 0x00, 0x00, 0x00, 0x18}));
    text += " ";
    appendProse(text, r, 20 + r.below(100));
    text += "\r\n";
  }
  text += "Yours sincerely,\r\nMargaret Ellis\r";
  d.text(toCp1252(text)).font(0, "Times New Roman").font(1, "Arial");
  d.charPage(charRuns).paraPage(paraRuns);
  if (fe06) d.headerInText(256, 270).footerInText(270, 280);
  return msw::test::worksFile(d.build());
}

std::vector<uint8_t> large(size_t bytes) {
  Random r{3};
  std::string text;
  while (text.size() < bytes) {
    appendProse(text, r, 60 + r.below(200));
    text += "\r\n";
  }
  text.pop_back();
  DocBuilder d;
  d.text(toCp1252(text)).font(0, "Times New Roman");
  return msw::test::worksFile(d.build());
}

// One paragraph of `text` in Times New Roman, with `objects`.
std::vector<uint8_t> paragraph(const std::string& text,
                               std::vector<msw::tools::ObjectContent> objects) {
  msw::tools::DocumentContent doc;
  doc.fonts = {{0, "Times New Roman"}};
  doc.body.run(text, msw::tools::CharFormat{0, 12})
      .endParagraph(msw::tools::ParaFormat{});
  doc.objects = std::move(objects);
  return msw::tools::composeDocument(doc);
}

std::vector<uint8_t> withObject() {
  msw::tools::ObjectContent o;
  o.data = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  return paragraph(std::string("Data ") + msw::tools::kObject + " done", {o});
}

void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_documents: cannot write %s\n",
                 path.string().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: make_documents tree DIR COUNT | large FILE MIB | "
                 "object FILE 1 | thai FILE 1\n");
    return 2;
  }
  const std::string what = argv[1];
  const unsigned long count = std::strtoul(argv[3], nullptr, 10);
  if (what == "tree") {
    const char* const folders[] = {"", "1998", "1998/letters", "1999",
                                   "2003/spring"};
    for (uint32_t n = 0; n < count; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "letter-%04u.wps", n);
      write(fs::path(argv[2]) / folders[n % 5] / name, letter(n));
    }
    return 0;
  }
  if (what == "large") {
    write(argv[2], large(count << 20));
    return 0;
  }
  if (what == "object") {
    write(argv[2], withObject());
    return 0;
  }
  if (what == "thai") {
    write(argv[2], paragraph("Thai \xA1\xA2\xA3 done", {}));
    return 0;
  }
  std::fprintf(stderr, "make_documents: unknown kind %s\n", what.c_str());
  return 2;
}
