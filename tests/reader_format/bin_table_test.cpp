// Bin tables and property pages: which pages are loaded, how runs are judged
// and sorted, and how reads stay inside the 128-byte page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_format/format_fixtures.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

// Inside a test body Run names the test's own member.
using PageRun = Run;

// Lists the start of every stored run from index 0, not from runIndex, so runs the reader left out
// show up too, as leading zeros.
std::vector<int32_t> charStarts(const ReaderContext& ctx) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < ctx.bins.chars.runCount; ++i) {
    out.push_back(ctx.bins.chars.runs[i].startFc);
  }
  return out;
}

// The paragraph twin of charStarts: left-out runs appear here as zeros as well.
std::vector<int32_t> paraStarts(const ReaderContext& ctx) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < ctx.bins.paras.runCount; ++i) {
    out.push_back(ctx.bins.paras.runs[i].startFc);
  }
  return out;
}

// Tells whether any recorded seek went to exactly this byte offset. It says nothing of how often
// or in what order, so a false result means the page was not sought at all.
bool seeksTo(const MemoryContainer& box, uint32_t offset) {
  for (const ContainerCall& call : box.callsOf(ContainerOp::seek)) {
    if (call.a == offset) return true;
  }
  return false;
}

// A bin table of `length` bytes whose entries name `pages` in order; the fc
// values are junk, since pages are taken in entry order alone.
std::vector<uint8_t> binTable(uint32_t length, std::vector<uint32_t> pages) {
  std::vector<uint8_t> table(length, 0xEE);
  // A table of n entries takes 4(n + 1) bytes of fcs and 2n bytes of page numbers, 6n + 4 in all.
  // Length 21 thus gives (21 - 4) / 6 = 2, the odd five bytes being ignored. The guard matters
  // below 4, where the unsigned subtraction would wrap to a huge count and the loop would write
  // past the table.
  const uint32_t n = length < 10 ? 0 : (length - 4) / 6;
  for (uint32_t i = 0; i < n && i < pages.size(); ++i) {
    // Page numbers follow the n + 1 fcs, low byte first. With n = 2 they sit at bytes 12 and 14.
    table[4 * n + 4 + 2 * i] = static_cast<uint8_t>(pages[i]);
    table[4 * n + 5 + 2 * i] = static_cast<uint8_t>(pages[i] >> 8);
  }
  return table;
}

// Steps the table length across the points where one more entry fits (9 to 10, 21 to 22) and
// checks the entry count, which page init() loads and how far the cursor moves, for both kinds of
// page.
TEST(BinTable, EntryCountComesFromTheLength) {
  struct Case {
    uint32_t length;
    int32_t pages;
  } cases[] = {{0, 0}, {1, 0}, {9, 0}, {10, 1}, {16, 2}, {21, 2}, {22, 3}};
  for (PageKind kind : {PageKind::chars, PageKind::paras}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(
          (kind == PageKind::chars ? "chars, length " : "paras, length ") +
          std::to_string(c.length));
      DocBuilder doc;
      doc.text(std::string(40, 'x') + "\r");
      if (kind == PageKind::chars) {
        doc.charPage({Run::props(256, {0x01})})
            .charPage({Run::props(270, {0x02})});
      } else {
        doc.paraPage({Run::codes(256, {21, 1, 0})})
            .paraPage({Run::codes(270, {22, 9, 0})});
      }
      // The page offsets must be known before the raw table is built, because the table names each
      // page by its offset divided by 128. The seek checks below reuse the same offsets.
      const DocPlacement at = doc.placement();
      const std::vector<uint32_t>& pages =
          kind == PageKind::chars ? at.charPages : at.paraPages;
      // The second page first: entries, not fcs, decide the order.
      const std::vector<uint32_t> numbers = {pages[1] / 128, pages[0] / 128,
                                             pages[1] / 128};
      if (kind == PageKind::chars) {
        doc.rawCharBinTable(binTable(c.length, numbers));
      } else {
        doc.rawParaBinTable(binTable(c.length, numbers));
      }
      ReaderHarness h(doc);
      ASSERT_EQ(h.init(), 1);
      const BinTableState& b = h.context().bins;
      if (kind == PageKind::chars) {
        EXPECT_EQ(b.chars.pageCount, c.pages);
        // init() loads one page at most, so the cursor stands at 1 even when the table has two or
        // three entries.
        EXPECT_EQ(b.chars.pageCursor, c.pages > 0 ? 1 : 0);
        EXPECT_EQ(charStarts(h.context()), c.pages > 0
                                               ? std::vector<int32_t>{270}
                                               : std::vector<int32_t>{});
      } else {
        EXPECT_EQ(b.paras.pageCount, c.pages);
        EXPECT_EQ(b.paras.pageCursor, c.pages > 0 ? 1 : 0);
        EXPECT_EQ(paraStarts(h.context()), c.pages > 0
                                               ? std::vector<int32_t>{270}
                                               : std::vector<int32_t>{});
      }
      // With any entry at all, the page named first is fetched. The other page must stay untouched
      // even when the table names it second, since later pages wait for a later load.
      EXPECT_EQ(seeksTo(h.container(), pages[1]), c.pages > 0);
      EXPECT_FALSE(seeksTo(h.container(), pages[0]));
      h.freeContext();
      EXPECT_TRUE(h.host().balanced()) << h.host().report();
    }
  }
}

// The two kinds differ on a bad run count: a character page makes init() fail, while a paragraph
// page is passed over and init() still succeeds.
TEST(BinTable, RunCountOutOfRange) {
  struct Case {
    PageKind kind;
    uint8_t count;
    int32_t result;
  } cases[] = {
      {PageKind::chars, 0, 0},   {PageKind::chars, 61, 0},
      {PageKind::chars, 255, 0}, {PageKind::paras, 0, 1},
      {PageKind::paras, 61, 1},  {PageKind::paras, 255, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) +
                 (c.kind == PageKind::chars ? " chars" : " paras"));
    DocBuilder doc;
    doc.text("abc\r");
    if (c.kind == PageKind::chars) {
      doc.charPage({Run::props(256, {0x01})});
    } else {
      doc.paraPage({Run::codes(256, {21, 1, 0})});
    }
    // Byte 127, the last of the page, holds the run count. The builder wrote a valid one, which is
    // overwritten here.
    doc.setPageByte(c.kind, 0, 127, c.count);
    ReaderHarness h(doc);
    EXPECT_EQ(h.init(), c.result);
    if (c.result == 1) {
      // The refused page leaves the (empty) runs as they were and the
      // cursor on itself.
      EXPECT_EQ(h.context().bins.paras.runCount, 0);
      EXPECT_EQ(h.context().bins.paras.runIndex, 0);
      EXPECT_EQ(h.context().bins.paras.pageCursor, 0);
    }
    // The context is freed after a failed init() too, so the balance check also covers what was
    // acquired before the refusal.
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
  }
}

// Here the refused page is the second one, so there are real runs from the first page that must
// survive the attempt.
TEST(BinTable, RefusedParagraphPageKeepsThePreviousRuns) {
  DocBuilder doc;
  doc.text(std::string(40, 'x') + "\r")
      .paraPage({Run::codes(256, {21, 1, 0}), Run::codes(260, {22, 7, 0})})
      .paraPage({Run::codes(270, {22, 9, 0})})
      .setPageByte(PageKind::paras, 1, 127, 0);
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  BinTableState& b = h.context().bins;
  // Moved off 0 by hand, so that a load which wrongly reset the index would be noticed.
  b.paras.runIndex = 1;
  EXPECT_EQ(loadParaPage(h.context()), 1);
  EXPECT_EQ(paraStarts(h.context()), (std::vector<int32_t>{256, 260}));
  EXPECT_EQ(b.paras.runIndex, 1);
  // Operand bytes 7, 0 of code 22 read as a little-endian 7: the record contents survive along
  // with the starts.
  EXPECT_EQ(b.paras.runs[1].spacingA, 7);
  // Still 1, as init() left it: the refused page is not counted as consumed, although the load
  // returned 1.
  EXPECT_EQ(b.paras.pageCursor, 1);
}

// What a page load does with one run: store it with its properties, blank it but still count it,
// or fail the whole load so that init() returns 0.
enum class Outcome { kept, leftOut, refused };

// For characters, a missing or empty record drops just that run, while a declared length above 80
// rejects the page. Lengths 80 and 81 pin the limit from both sides.
TEST(BinTable, CharacterRecordRules) {
  struct Case {
    const char* name;
    PageRun run;
    Outcome outcome;
  } cases[] = {
      {"no_record", Run::none(300), Outcome::leftOut},
      {"length_0", Run::raw(300, {0}), Outcome::leftOut},
      {"length_1", Run::props(300, {0x01}), Outcome::kept},
      {"length_80",
       Run::props(300,
                  [] {
                    std::vector<uint8_t> p(80, 0);
                    p[0] = 0x01;
                    return p;
                  }()),
       Outcome::kept},
      {"length_81", Run::props(300, std::vector<uint8_t>(81, 1)),
       Outcome::refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderHarness h(DocBuilder().text("abc\r").charPage({c.run}));
    const int32_t result = h.init();
    const BinTableState& b = h.context().bins;
    switch (c.outcome) {
      case Outcome::kept:
        ASSERT_EQ(result, 1);
        EXPECT_EQ(b.chars.runIndex, 0);
        EXPECT_EQ(b.chars.runs[0].startFc, 300);
        EXPECT_EQ(b.chars.runs[0].attr1, 1);
        break;
      case Outcome::leftOut:
        ASSERT_EQ(result, 1);
        EXPECT_EQ(b.chars.runCount, 1);
        // A left-out run still counts towards runCount, and runIndex steps over it. An index equal
        // to the count means no usable run remains.
        EXPECT_EQ(b.chars.runIndex, 1);
        EXPECT_EQ(b.chars.runs[0].startFc, 0);
        EXPECT_EQ(b.chars.runs[0].fontSize, 0);
        break;
      case Outcome::refused:
        EXPECT_EQ(result, 0);
        break;
    }
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
  }
}

// Paragraph rules are not the character rules: a run with no record is kept with defaults, and a
// record shorter than 3 bytes fails init(). Length 3 is accepted but holds no codes, because three
// bytes come before the first code, so the run is left out.
TEST(BinTable, ParagraphRecordRules) {
  struct Case {
    const char* name;
    PageRun run;
    Outcome outcome;
    // Expected paraFlag, looked at only for runs that are kept.
    uint8_t flag;
  } cases[] = {
      {"no_record_keeps_defaults", Run::none(300), Outcome::kept, 0},
      {"length_0", Run::raw(300, {0}), Outcome::refused, 0},
      {"length_1", Run::raw(300, {1, 0}), Outcome::refused, 0},
      {"length_2", Run::raw(300, {2, 0, 0}), Outcome::refused, 0},
      {"length_3", Run::raw(300, {3, 0, 0, 0}), Outcome::leftOut, 0},
      {"codes", Run::codes(300, {21, 1, 0}), Outcome::kept, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderHarness h(DocBuilder().text("abc\r").paraPage({c.run}));
    const int32_t result = h.init();
    const BinTableState& b = h.context().bins;
    switch (c.outcome) {
      case Outcome::kept:
        ASSERT_EQ(result, 1);
        EXPECT_EQ(b.paras.runIndex, 0);
        EXPECT_EQ(b.paras.runs[0].startFc, 300);
        EXPECT_EQ(b.paras.runs[0].paraFlag, c.flag);
        break;
      case Outcome::leftOut:
        ASSERT_EQ(result, 1);
        EXPECT_EQ(b.paras.runIndex, 1);
        EXPECT_EQ(b.paras.runs[0].startFc, 0);
        break;
      case Outcome::refused:
        EXPECT_EQ(result, 0);
        break;
    }
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
  }
}

// The page lists its runs out of order, 400, 300, 350, 256, and the one at 350 has no record.
TEST(BinTable, RunsAreMetInAscendingOrder) {
  ReaderHarness h(
      DocBuilder()
          .text(std::string(200, 'x') + "\r")
          .charPage({Run::props(400, {0x04}), Run::props(300, {0x02}),
                     Run::none(350), Run::props(256, {0x01})}));
  ASSERT_EQ(h.init(), 1);
  const BinTableState& b = h.context().bins;
  // The left-out run sorts first and is stepped over.
  EXPECT_EQ(charStarts(h.context()), (std::vector<int32_t>{0, 256, 300, 400}));
  EXPECT_EQ(b.chars.runIndex, 1);
  // The attributes are checked as well as the starts, to show that each run's properties move with
  // it in the sort: 0x01 belongs to 256, 0x02 to 300 and 0x04 to 400.
  EXPECT_EQ(b.chars.runs[1].attr1, 1);
  EXPECT_EQ(b.chars.runs[2].attr2, 1);
  EXPECT_EQ(b.chars.runs[3].attr8, 1);
}

// Pages whose counts and offsets would reach past byte 127: every read stays
// inside the page.
TEST(BinTable, ReadsStayInsideThePage) {
  // 25 runs: the offset bytes of runs 23 and 24 are byte 127 and byte 128.
  RawPage char_page_offsets_past_byte_126(25);
  // The 25 run starts fill bytes 0 to 99, so the shared record can lie at 100, in the slot of the
  // closing fc. The offset bytes begin at 4 * 26 = 104, which puts that of run 23 at 127.
  char_page_offsets_past_byte_126.put(100, {1, 0x01});  // L 1, attr1
  for (uint32_t i = 0; i < 25; ++i) {
    char_page_offsets_past_byte_126.fc(i, 300 + i).offset(i, 100);
  }
  {
    ReaderHarness h(DocBuilder().text("abc\r").rawCharPage(
        char_page_offsets_past_byte_126.bytes));
    ASSERT_EQ(h.init(), 1);
    const BinTableState& b = h.context().bins;
    EXPECT_EQ(b.chars.runCount, 25);
    // Runs 23 and 24 are left out and sort to the front as zeros. The other 23 follow, from 300 at
    // index 2 to 322 at index 24.
    EXPECT_EQ(b.chars.runIndex, 2);
    EXPECT_EQ(b.chars.runs[2].startFc, 300);
    EXPECT_EQ(b.chars.runs[24].startFc, 322);
  }

  // 40 runs cannot be described at all: every run is left out, of either
  // kind, and the page still loads.
  RawPage run_count_40(40);
  // Forty runs would need 4 * 41 = 164 bytes of fcs before the first offset byte. Only 30 starts
  // are filled in, ending at byte 119, well short of the count byte.
  for (uint32_t i = 0; i < 30; ++i) run_count_40.fc(i, 300 + i);
  {
    ReaderHarness h(DocBuilder()
                        .text("abc\r")
                        .rawCharPage(run_count_40.bytes)
                        .rawParaPage(run_count_40.bytes));
    ASSERT_EQ(h.init(), 1);
    const BinTableState& b = h.context().bins;
    EXPECT_EQ(b.chars.runIndex, 40);
    EXPECT_EQ(b.chars.runCount, 40);
    EXPECT_EQ(b.paras.runIndex, 40);
    EXPECT_EQ(b.paras.runCount, 40);
  }

  // A record offset of 128 or more names no byte of the page; a paragraph
  // run is then left out too, not kept with defaults.
  RawPage record_offset_past_page(2);
  // Run 0 points at byte 200, outside the page, and run 1 at a usable record at 100. Only the
  // first may be lost.
  record_offset_past_page.fc(0, 300).offset(0, 200).fc(1, 400).offset(1, 100);
  record_offset_past_page.put(100, {4, 0, 0, 0, 5});  // char: L 4; para: L 4
  {
    ReaderHarness h(DocBuilder()
                        .text("abc\r")
                        .rawCharPage(record_offset_past_page.bytes)
                        .rawParaPage(record_offset_past_page.bytes));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(charStarts(h.context()), (std::vector<int32_t>{0, 400}));
    EXPECT_EQ(paraStarts(h.context()), (std::vector<int32_t>{0, 400}));
  }
}

// A record whose declared length runs past the page is shortened to the bytes that exist, not
// refused for that alone.
TEST(BinTable, RecordsAreCutAtThePageEnd) {
  // L 10 at 119: the 8 bytes 120..127 are used, the last being the run count
  // (2), read as colour index 2.
  RawPage char_record_cut_at_byte_127(2);
  char_record_cut_at_byte_127.fc(0, 300).offset(0, 119).fc(1, 400);
  char_record_cut_at_byte_127.put(119, {10, 0x01, 0, 3, 0, 0, 0, 0});
  {
    ReaderHarness h(DocBuilder().text("abc\r").rawCharPage(
        char_record_cut_at_byte_127.bytes));
    ASSERT_EQ(h.init(), 1);
    // The run at 400 was given no record, so it is left out and sorts first, which moves the run
    // at 300 to index 1.
    const CharRun& run = h.context().bins.chars.runs[1];
    EXPECT_EQ(run.startFc, 300);
    EXPECT_EQ(run.attr1, 1);
    EXPECT_EQ(run.fontNumber, 3);
    // No byte of the record holds 12: the bytes between the font number and the count byte are all
    // zero, and the size still comes out as 12, not 0.
    EXPECT_EQ(run.fontSize, 12);
    EXPECT_EQ(run.colour, 0xFF0000u);
  }

  // More than 80 bytes fails the page even where the page cuts the record.
  RawPage char_record_over_80_near_the_end(1);
  // Only 7 bytes follow the length byte at 120, so the refusal must rest on the declared 81,
  // tested before any cutting.
  char_record_over_80_near_the_end.fc(0, 300).offset(0, 120).put(120, {81});
  // A record on the count byte has no bytes to give: left out.
  RawPage char_record_on_the_count_byte(1);
  char_record_on_the_count_byte.fc(0, 300).offset(0, 127);
  {
    ReaderHarness h(DocBuilder().text("abc\r").rawCharPage(
        char_record_over_80_near_the_end.bytes));
    EXPECT_EQ(h.init(), 0);
  }
  {
    ReaderHarness h(DocBuilder().text("abc\r").rawCharPage(
        char_record_on_the_count_byte.bytes));
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(h.context().bins.chars.runIndex, 1);
  }

  // L 20 at 118: codes 122..127; the count byte (1) reads as a code whose
  // operand is missing, which ends the record.
  RawPage para_record_cut_at_byte_127(1);
  para_record_cut_at_byte_127.fc(0, 300).offset(0, 118);
  // Bytes 119 to 121 precede the codes. Code 22 at 122 takes 0x10, 0x00 as its operand, giving
  // spacing 16, and code 5 at 125 takes the 1 at 126.
  para_record_cut_at_byte_127.put(118, {20, 0, 0, 0, 22, 0x10, 0x00, 5, 1});
  // L 10 at 125: not one code byte inside the page; the run keeps defaults.
  RawPage para_record_without_code_bytes(1);
  para_record_without_code_bytes.fc(0, 300).offset(0, 125).put(125, {10, 7});
  {
    ReaderHarness h(DocBuilder().text("abc\r").rawParaPage(
        para_record_cut_at_byte_127.bytes));
    ASSERT_EQ(h.init(), 1);
    const ParaRun& run = h.context().bins.paras.runs[0];
    EXPECT_EQ(run.startFc, 300);
    EXPECT_EQ(run.spacingA, 16);
    EXPECT_EQ(run.formatByte, 2);
  }
  {
    ReaderHarness h(DocBuilder().text("abc\r").rawParaPage(
        para_record_without_code_bytes.bytes));
    ASSERT_EQ(h.init(), 1);
    const ParaRun& run = h.context().bins.paras.runs[0];
    // Index 0 means the run was kept, unlike a length of 3, which leaves the run out. Here the
    // declared length is 10 and only the page end removes the codes.
    EXPECT_EQ(h.context().bins.paras.runIndex, 0);
    EXPECT_EQ(run.startFc, 300);
    EXPECT_EQ(run.spacingA, 0);
  }
}

// A load that fails on reading must be repeatable: the cursor moves on only after success, so the
// same page is tried again.
TEST(BinTable, FailedPageLoadInAFillLeavesTheCursor) {
  DocBuilder doc;
  doc.text(std::string(40, 'x') + "\r")
      .charPage({Run::props(256, {0x01})})
      .charPage({Run::props(270, {0x02})});
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  // 100 bytes is less than the 128 of a page, so the load cannot complete.
  h.container().shortRead(1, 100);
  EXPECT_EQ(loadCharPage(h.context()), 0);
  EXPECT_EQ(h.context().bins.chars.pageCursor, 1);
  h.container().clearFaults();
  EXPECT_EQ(loadCharPage(h.context()), 1);
  EXPECT_EQ(h.context().bins.chars.pageCursor, 2);
  // The new page's run replaces the one at 256 from the first page; runs of successive pages do
  // not pile up.
  EXPECT_EQ(charStarts(h.context()), std::vector<int32_t>{270});
}

}  // namespace
}  // namespace msw::test
