// The recovery figure of --salvage: over damaged copies of the examples and
// of real-like documents (cut at several points, bits flipped in the tables,
// chains that loop or run into a free sector; fixed seeds), the share of the
// undamaged text rendering's words that come out in order (longest common
// subsequence of words over the undamaged text's words), with and without
// --salvage. Printed, per kind of damage and in all.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "cli_harness.h"
#include "damaged_copies.h"
#include "host/plugin/plugin_loader.h"

namespace msw::test {
namespace {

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

struct Tally {
  size_t copies = 0;
  size_t words = 0;      // of the undamaged texts
  size_t salvaged = 0;   // in order, with --salvage
  size_t plain = 0;      // in order, without it
  size_t converted = 0;  // copies that gave any text with --salvage
  void add(const Tally& t) {
    copies += t.copies;
    words += t.words;
    salvaged += t.salvaged;
    plain += t.plain;
    converted += t.converted;
  }
};

double share(size_t part, size_t whole) {
  return whole == 0
             ? 0.0
             : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

TEST(SalvageRecovery, ShareOfTheTextRecoveredInOrder) {
  std::vector<damaged::Document> docs = damaged::realLikeDocuments();
  for (const char* name : {"letter.wps", "letter-works3.wps", "picture.wps"}) {
    std::string s = readFile(examplesDir() / name);
    docs.push_back({name, {s.begin(), s.end()}});
  }
  std::map<std::string, Tally> kinds;
  for (const damaged::Document& doc : docs) {
    damaged::Converted whole = damaged::convert(plugin(), doc.file, false);
    ASSERT_TRUE(whole.result.ok()) << doc.name;
    const std::vector<std::string> original = damaged::words(whole.text);
    auto measure = [&](const std::string& kind,
                       const std::vector<uint8_t>& file) {
      damaged::Converted with = damaged::convert(plugin(), file, true);
      damaged::Converted without = damaged::convert(plugin(), file, false);
      Tally& t = kinds[kind];
      ++t.copies;
      t.words += original.size();
      t.salvaged += damaged::commonWords(damaged::words(with.text), original);
      t.plain += damaged::commonWords(damaged::words(without.text), original);
      t.converted += with.result.ok() && !with.text.empty();
    };
    for (double cut : {0.2, 0.35, 0.5, 0.65, 0.8, 0.9, 0.97}) {
      measure("truncated", damaged::truncated(doc.file, cut));
    }
    for (int bits : {1, 3, 10, 30}) {
      for (uint32_t seed : {1u, 2u, 3u}) {
        measure("table bits flipped",
                damaged::tablesFlipped(doc.file, bits, seed * 31 + bits));
      }
    }
    for (double at : {0.25, 0.5, 0.75}) {
      measure("chain loops", damaged::chainBroken(doc.file, at, true));
      measure("chain into a free sector",
              damaged::chainBroken(doc.file, at, false));
    }
  }
  Tally all;
  std::printf("%-26s %6s %18s %18s\n", "damage", "copies", "with --salvage",
              "without");
  for (const auto& [kind, t] : kinds) {
    std::printf("%-26s %6zu %17.1f%% %17.1f%%\n", kind.c_str(), t.copies,
                share(t.salvaged, t.words), share(t.plain, t.words));
    all.add(t);
  }
  std::printf("%-26s %6zu %17.1f%% %17.1f%%\n", "all", all.copies,
              share(all.salvaged, all.words), share(all.plain, all.words));
  std::printf("copies that gave text with --salvage: %zu of %zu\n",
              all.converted, all.copies);
  RecordProperty("recovered_percent",
                 std::to_string(share(all.salvaged, all.words)));
  EXPECT_GT(all.salvaged, all.plain);
}

}  // namespace
}  // namespace msw::test
