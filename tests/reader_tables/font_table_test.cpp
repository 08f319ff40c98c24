// The font table: one registration per entry, the face name as the host sees
// it, and the map from font numbers to host ids.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "support/doc_builder.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

// Lays out one entry as number, the byte 0x77, a length byte, then the name. A declaredLength of 0
// or more replaces the true length, so the length byte can promise more than follows: entry(1,
// "Tim", 15) gives 1, 0x77, 15, 'T', 'i', 'm'.
std::vector<uint8_t> entry(uint8_t number, const std::string& name,
                           int declaredLength = -1) {
  std::vector<uint8_t> out = {
      number, 0x77,
      static_cast<uint8_t>(declaredLength < 0 ? name.size() : declaredLength)};
  for (char ch : name) out.push_back(static_cast<uint8_t>(ch));
  return out;
}

// Both operands are std types, so argument-dependent lookup does not search this namespace; the
// tests find the operator because they sit in the same namespace.
std::vector<uint8_t> operator+(std::vector<uint8_t> a,
                               const std::vector<uint8_t>& b) {
  // Byte by byte: gcc 12 misjudges the bounds of a ranged insert here.
  for (uint8_t v : b) a.push_back(v);
  return a;
}

// Keeps the order of the host's records, so comparing the result also checks the order of
// registration.
std::vector<std::string> faces(const FakeHost& host) {
  std::vector<std::string> out;
  for (const auto& font : host.fonts()) out.push_back(font.face);
  return out;
}

TEST(FontTable, RegistersEachEntryWithItsFaceName) {
  const std::string n31(31, 'a');
  // The tail differs from the first 31 letters, so a cut made one byte too late shows up in the
  // comparison.
  const std::string n32 = std::string(31, 'b') + "X";
  const std::string n40 = std::string(31, 'c') + "YYYYYYYYY";
  // The short entry "B" after a cut name shows that the reader steps on by the declared length, 32
  // or 40, and not by the 31 bytes it keeps. Tables of one or two bytes cannot hold the three
  // bytes before a name and register nothing, yet init still succeeds.
  struct Case {
    const char* name;
    std::vector<uint8_t> table;
    std::vector<std::string> faces;
  } cases[] = {
      {"length_1", {5}, {}},
      {"length_2", {5, 0}, {}},
      {"empty_name", entry(5, ""), {""}},
      {"name_of_31_whole", entry(1, n31) + entry(2, "B"), {n31, "B"}},
      {"name_of_32_cut",
       entry(1, n32) + entry(2, "B"),
       {n32.substr(0, 31), "B"}},
      {"name_of_40_cut",
       entry(1, n40) + entry(2, "B") + entry(3, "C"),
       {n40.substr(0, 31), "B", "C"}},
      {"zero_byte_ends_the_name",
       entry(1, std::string("ab\0cd", 5)) + entry(2, "B"),
       {"ab", "B"}},
      {"two_stray_bytes",
       entry(1, "Arial") + std::vector<uint8_t>{9, 9},
       {"Arial"}},
      // A name that runs past the table keeps the bytes that are there.
      {"name_past_the_table", entry(1, "Tim", 15), {"Tim"}},
      {"long_name_past_the_table", entry(1, n40, 255), {n40.substr(0, 31)}},
      {"three_bytes_claiming_a_name", entry(1, "", 4), {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderHarness h(DocBuilder().text("a\r").rawFontTable(c.table));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(faces(h.host()), c.faces);
    // The context has to be freed first, or what it still holds would count against the balance.
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
  }
}

TEST(FontTable, RecordIsZeroButTheFaceName) {
  ReaderHarness h(DocBuilder().text("a\r").font(9, "Courier New"));
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.host().fonts().size(), 1u);
  std::array<uint8_t, MSW_LOGFONT_BYTES> expected{};
  const std::string face = "Courier New";
  // In a LOGFONT the face name follows five 4-byte and eight 1-byte fields, 20 + 8 = 28. The
  // eleven letters fill bytes 28 to 38, and the zero after them ends the name.
  std::copy(face.begin(), face.end(), expected.begin() + 28);
  EXPECT_EQ(h.host().fonts()[0].record, expected);
}

TEST(FontTable, MapsNumbersToTheIdsTheHostReturns) {
  ReaderHarness h(DocBuilder()
                      .text("a\r")
                      .font(5, "First")
                      .font(255, "Last")
                      .font(0, "Zero")
                      .font(5, "Again"));
  // Whatever the host answers is kept as it comes.
  h.host().queueFontIds({-1, INT_MIN, 0, 42});
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(faces(h.host()),
            (std::vector<std::string>{"First", "Last", "Zero", "Again"}));
  const int32_t* ids = h.context().fonts.hostIds;
  // Number 5 is registered twice, first answered with -1 and then with 42; the later answer
  // replaces the earlier one.
  EXPECT_EQ(ids[5], 42);
  EXPECT_EQ(ids[255], INT_MIN);
  EXPECT_EQ(ids[0], 0);
  // Numbers without an entry read as 0; 0, 5 and 255 are left out because they are checked above.
  for (int n = 1; n < 255; ++n) {
    if (n != 5) {
      EXPECT_EQ(ids[n], 0) << n;
    }
  }
}

TEST(FontTable, LengthZeroReadsNothing) {
  DocBuilder doc;
  // The position is one no real seek would use, so a seek made despite the zero length can be
  // recognised below.
  doc.text("a\r").setU32(94, 0x7FFFFFFF).setU16(98, 0);
  ReaderHarness h(doc);
  h.host().clearCalls();
  ASSERT_EQ(h.init(), 1);
  EXPECT_TRUE(h.host().fonts().empty());
  for (const std::string& call : h.host().calls()) {
    EXPECT_NE(call.substr(0, 10), "callback 1");
  }
  for (const ContainerCall& seek : h.container().callsOf(ContainerOp::seek)) {
    EXPECT_NE(seek.a, 0x7FFFFFFF);
  }
}

// Registration starts only once the whole table is in: a failed read
// registers nothing.
TEST(FontTable, NothingIsRegisteredWhenTheTableCannotBeRead) {
  DocBuilder doc;
  doc.text("a\r").font(1, "Arial").font(2, "Symbol");
  const DocPlacement at = doc.placement();
  // Where the font table's seek, read and allocation come in a clean open.
  uint32_t call = 0;
  uint32_t allocation = 0;
  {
    ReaderHarness clean(doc);
    ASSERT_EQ(clean.init(), 1);
    const auto seeks = clean.container().callsOf(ContainerOp::seek);
    // Calls are numbered from 1, hence i + 1. The same number later picks the read to cut short,
    // which relies on seeks and reads running in step up to the table.
    for (size_t i = 0; i < seeks.size(); ++i) {
      if (seeks[i].a == at.fontTable) call = static_cast<uint32_t>(i + 1);
    }
    const auto& sizes = clean.host().allocationSizes();
    // The table's buffer is recognised by its size alone. Entry 0 is passed over and the index is
    // kept without adding 1, so 0 can mean "not found".
    for (size_t i = 1; i < sizes.size(); ++i) {
      if (sizes[i] == at.fontTableLength) allocation = static_cast<uint32_t>(i);
    }
  }
  ASSERT_NE(call, 0u);
  ASSERT_NE(allocation, 0u);
  struct Case {
    const char* name;
    std::function<void(ReaderHarness&)> fault;
  } cases[] = {
      {"short_read",
       [&](ReaderHarness& h) { h.container().shortRead(call, 4); }},
      {"misplaced_seek",
       [&](ReaderHarness& h) { h.container().wrongSeek(call, -1); }},
      {"no_memory",
       [&](ReaderHarness& h) { h.host().failAllocation(allocation); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderHarness h(doc);
    // The fault must be in place before init, which is where the table is read.
    c.fault(h);
    EXPECT_EQ(h.init(), 0);
    EXPECT_TRUE(h.host().fonts().empty());
    h.freeContext();
    // Even after a failed init, freeContext must give back whatever had been allocated up to the
    // fault.
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
  }
}

}  // namespace
}  // namespace msw::test
