// --salvage end to end: damaged copies of the examples and of documents like
// real ones give their text in order, a document that converts whole is
// untouched, and mswconv says what was lost and exits 3.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli_harness.h"
#include "damaged_copies.h"
#include "host/plugin/plugin_loader.h"

namespace msw::test {
namespace {

using damaged::commonWords;
using damaged::convert;
using damaged::words;

const host::ReaderPlugin& plugin() {
  static const host::ReaderPlugin* p = [] {
    ReaderEntryTable table{};
    mswGetReaderInterface(&table);
    auto* loaded = new host::ReaderPlugin;
    loaded->useTable(table, std::string(MSW_BINARY_DIR) + "/bin/" +
                                host::containerLibraryName());
    return loaded;
  }();
  return *p;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::string s = readFile(path);
  return {s.begin(), s.end()};
}

std::vector<damaged::Document> documents() {
  std::vector<damaged::Document> docs = damaged::realLikeDocuments();
  for (const char* name : {"letter.wps", "letter-works3.wps", "picture.wps"}) {
    docs.push_back({name, bytesOf(examplesDir() / name)});
  }
  return docs;
}

struct Damage {
  std::string name;
  std::vector<uint8_t> file;
};

std::vector<Damage> damagesOf(const std::vector<uint8_t>& file) {
  return {
      {"cut at 60%", damaged::truncated(file, 0.6)},
      {"cut at 85%", damaged::truncated(file, 0.85)},
      {"cut at 97%", damaged::truncated(file, 0.97)},
      {"3 bits flipped in the tables", damaged::tablesFlipped(file, 3, 7)},
      {"20 bits flipped in the tables", damaged::tablesFlipped(file, 20, 8)},
      {"chain loops half way", damaged::chainBroken(file, 0.5, true)},
      {"chain runs into a free sector", damaged::chainBroken(file, 0.3, false)},
  };
}

// What comes out is the document's text in its order: nearly every word
// salvaged is one of the undamaged text's, in sequence (the few others are
// a header stored in the text whose end was lost, or bytes of a table read
// as text). A copy whose damage costs nothing converts as before.
TEST(Salvage, DamagedCopiesGiveTheirTextInOrder) {
  for (const damaged::Document& doc : documents()) {
    damaged::Converted whole = convert(plugin(), doc.file, false);
    ASSERT_TRUE(whole.result.ok()) << doc.name << ": " << whole.result.message;
    const std::vector<std::string> original = words(whole.text);
    for (const Damage& d : damagesOf(doc.file)) {
      SCOPED_TRACE(doc.name + ", " + d.name);
      damaged::Converted plain = convert(plugin(), d.file, false);
      damaged::Converted saved = convert(plugin(), d.file, true);
      EXPECT_EQ(saved.result.leakedBlocks, 0u);
      if (plain.result.ok() && !plain.result.partial) {
        EXPECT_EQ(saved.text, plain.text);
        EXPECT_FALSE(saved.result.partial);
        continue;
      }
      if (!saved.result.ok()) {
        // Only when nothing of the text could be had.
        EXPECT_NE(saved.result.message, "");
        continue;
      }
      EXPECT_TRUE(saved.result.partial);
      ASSERT_FALSE(saved.result.warnings.empty());
      EXPECT_EQ(saved.result.warnings[0].rfind("converted in part: ", 0), 0u)
          << saved.result.warnings[0];
      const std::vector<std::string> got = words(saved.text);
      const size_t common = commonWords(got, original);
      EXPECT_GE(common * 10, got.size() * 8)
          << common << " of " << got.size() << " words in order";
      EXPECT_GT(common, 0u)
          << saved.result.warnings[0] << "\n[" << saved.text << "]";
    }
  }
}

// Cut everywhere and flipped everywhere: each conversion ends, and the
// reader's memory balances; the sanitizer builds run this too.
TEST(Salvage, EveryCutAndFlipEndsCleanly) {
  std::vector<damaged::Document> docs = documents();
  for (const damaged::Document& doc : docs) {
    if (doc.name != "letter.wps" && doc.name != "works4-large" &&
        doc.name != "works3-small") {
      continue;
    }
    const size_t step = doc.file.size() / 80 + 1;
    for (size_t cut = 0; cut < doc.file.size(); cut += step) {
      std::vector<uint8_t> file(doc.file.begin(),
                                doc.file.begin() + static_cast<long>(cut));
      damaged::Converted c = convert(plugin(), file, true);
      EXPECT_EQ(c.result.leakedBlocks + c.result.badFrees, 0u)
          << doc.name << " cut at " << cut;
    }
    for (size_t at = 0; at < doc.file.size(); at += step / 2 + 1) {
      std::vector<uint8_t> file = doc.file;
      file[at] ^= static_cast<uint8_t>(1u << (at % 8));
      damaged::Converted c = convert(plugin(), file, true);
      EXPECT_EQ(c.result.leakedBlocks + c.result.badFrees, 0u)
          << doc.name << " flipped at " << at;
    }
  }
}

TEST(SalvageCli, DamagedFileConvertsInPartWithItsWarning) {
  Scratch s("salvage");
  std::vector<uint8_t> letter = bytesOf(examplesDir() / "letter.wps");
  writeFile(s / "cut.wps", damaged::truncated(letter, 0.75));
  const std::string full =
      s.run(quote((examplesDir() / "letter.wps").string())).out;

  RunResult without = s.run("cut.wps");
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.out, "");

  for (const char* quiet : {"", "-q "}) {
    SCOPED_TRACE(quiet);
    RunResult r = s.run(std::string(quiet) + "--salvage cut.wps");
    EXPECT_EQ(r.status, 3) << r.err;
    // One line: what was lost, then how much of the stream was read.
    const std::string lead = "mswconv: cut.wps: warning: converted in part: ";
    ASSERT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
    ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    const size_t tail = r.err.rfind(" (salvaged ");
    ASSERT_NE(tail, std::string::npos) << r.err;
    unsigned got = 0, stated = 0;
    char end[8] = "";
    ASSERT_EQ(std::sscanf(r.err.c_str() + tail,
                          " (salvaged %u of %u bytes of the \"MN0\" %7s", &got,
                          &stated, end),
              3)
        << r.err;
    EXPECT_STREQ(end, "stream)");
    EXPECT_LT(got, stated);
    // First the header and footer, stored at the start of the text, whose
    // ends were lost with the cut; then the text from its start, in order,
    // up to a last word that may be cut.
    std::vector<std::string> text = words(r.out);
    std::vector<std::string> all = words(full);
    const std::vector<std::string> headerAndFooter = {
        "Harbour", "Lane",        "Books", "Secondhand",
        "and",     "antiquarian", "Page",  "#"};
    ASSERT_GT(text.size(), 40u);
    EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 8),
              headerAndFooter);
    EXPECT_EQ(
        std::vector<std::string>(text.begin() + 8, text.end() - 1),
        std::vector<std::string>(all.begin(), all.begin() + (text.size() - 9)));
  }
  // The manifest has it as partial, for the same reason.
  RunResult listed = s.run("--salvage --manifest m.jsonl -o out/ cut.wps");
  EXPECT_EQ(listed.status, 3);
  const std::string line = readFile(s / "m.jsonl");
  EXPECT_NE(line.find("\"status\":\"partial\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"salvage\":true"), std::string::npos) << line;
  EXPECT_NE(line.find("bytes of the \\\"MN0\\\" stream)\""), std::string::npos)
      << line;
  // To a file, in HTML that is a well-formed page.
  RunResult html = s.run("--salvage -t html -o cut.html cut.wps");
  EXPECT_EQ(html.status, 3);
  EXPECT_EQ(
      std::system(("python3 " +
                   quote((sourceDir() / "tests/cli/check_html.py").string()) +
                   " " + quote((s / "cut.html").string()))
                      .c_str()),
      0);
}

TEST(SalvageCli, OnlyWhenAskedAndOnlyWhatIsDamaged) {
  Scratch s("salvage_only");
  const std::string letter = (examplesDir() / "letter.wps").string();
  RunResult plain = s.run(quote(letter));
  RunResult salvaged = s.run("--salvage " + quote(letter));
  EXPECT_EQ(salvaged.status, 0);
  EXPECT_EQ(salvaged.out, plain.out);
  EXPECT_EQ(salvaged.err, "");

  // Nothing to salvage: the failure stands as it is without the option.
  writeFile(s / "notes.wps", std::string(2000, 'x'));
  writeFile(s / "other.wps", cfb::writeCompoundFile({{"Contents", {1, 2}}}));
  for (const char* name : {"notes.wps", "other.wps"}) {
    RunResult with = s.run(std::string("--salvage ") + name);
    RunResult without = s.run(name);
    EXPECT_EQ(with.status, 1) << name;
    EXPECT_EQ(with.err, without.err) << name;
  }
}

}  // namespace
}  // namespace msw::test
