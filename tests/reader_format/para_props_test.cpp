// Paragraph properties: the property codes, tab changes and the paragraph
// tokens written at run starts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "reader_format/format_fixtures.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

// Inside a test body Run names the test's own member.
using PageRun = Run;

ParaRun decoded(ReaderContext& ctx, const std::vector<uint8_t>& codes,
                int32_t* result = nullptr) {
  ParaRun run{};
  const int32_t r = decodeParaProperties(ctx, run, codes.data(),
                                         static_cast<uint32_t>(codes.size()));
  if (result != nullptr) *result = r;
  return run;
}

std::string stops(const ParaRun& run) {
  std::string out;
  for (int32_t i = 0; i < run.tabCount; ++i) {
    if (!out.empty()) out += ' ';
    out += std::to_string(run.tabKinds[i]) + "@" +
           std::to_string(run.tabPositions[i]);
  }
  return out;
}

// Code 15 with its operand: deletions, then additions of (position,
// descriptor).
std::vector<uint8_t> tabChange(
    std::vector<uint16_t> deletions,
    std::vector<std::pair<uint16_t, uint8_t>> additions) {
  std::vector<uint8_t> operand;
  operand.push_back(static_cast<uint8_t>(deletions.size()));
  for (uint16_t d : deletions) {
    operand.push_back(static_cast<uint8_t>(d));
    operand.push_back(static_cast<uint8_t>(d >> 8));
  }
  operand.push_back(static_cast<uint8_t>(additions.size()));
  for (const auto& [position, descriptor] : additions) {
    operand.push_back(static_cast<uint8_t>(position));
    operand.push_back(static_cast<uint8_t>(position >> 8));
  }
  for (const auto& [position, descriptor] : additions) {
    operand.push_back(descriptor);
  }
  std::vector<uint8_t> code = {15, static_cast<uint8_t>(operand.size())};
  for (uint8_t v : operand) code.push_back(v);
  return code;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a,
                               const std::vector<uint8_t>& b) {
  // Byte by byte: gcc 12 misjudges the bounds of a ranged insert here.
  for (uint8_t v : b) a.push_back(v);
  return a;
}

TEST(ParaProperties, AppliesTheCodesInOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
    int16_t formatA, formatB, formatC;
    uint8_t formatByte, flag;
    int16_t spacingA, spacingB;
  } cases[] = {
      {"set_then_add", {18, 100, 0, 19, 20, 0}, 120, 0, 0, 0, 0, 0, 0},
      {"add_then_set", {19, 20, 0, 18, 100, 0}, 100, 0, 0, 0, 0, 0, 0},
      {"add_twice", {19, 20, 0, 19, 30, 0}, 50, 0, 0, 0, 0, 0, 0},
      {"add_wraps_in_16_bits", {18, 0xFF, 0xFF, 19, 2, 0}, 1, 0, 0, 0, 0, 0, 0},
      {"format_b_and_c", {17, 1, 0, 20, 0x34, 0x12}, 0, 1, 0x1234, 0, 0, 0, 0},
      {"format_byte_0", {5, 0}, 0, 0, 0, 0, 0, 0, 0},
      {"format_byte_1_is_2", {5, 1}, 0, 0, 0, 2, 0, 0, 0},
      {"format_byte_2_is_1", {5, 2}, 0, 0, 0, 1, 0, 0, 0},
      {"format_byte_3", {5, 3}, 0, 0, 0, 3, 0, 0, 0},
      {"format_byte_4_ignored", {5, 1, 5, 4}, 0, 0, 0, 2, 0, 0, 0},
      {"flag_256", {21, 0, 1}, 0, 0, 0, 0, 2, 0, 0},
      {"flag_cleared", {21, 1, 0, 21, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
      {"spacing", {22, 5, 0, 23, 0xFF, 0xFF}, 0, 0, 0, 0, 0, 5, -1},
      // Unknown codes take one operand byte, which may look like a code.
      {"unknown_codes", {2, 22, 24, 23, 22, 9, 0}, 0, 0, 0, 0, 0, 9, 0},
      {"operand_past_the_end", {22, 5, 0, 23, 7}, 0, 0, 0, 0, 0, 5, 0},
      {"tab_change_past_the_end",
       {22, 5, 0, 15, 9, 0, 1, 0x10},
       0,
       0,
       0,
       0,
       0,
       5,
       0},
  };
  ReaderHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParaRun run = decoded(h.context(), c.codes);
    EXPECT_EQ(run.formatA, c.formatA);
    EXPECT_EQ(run.formatB, c.formatB);
    EXPECT_EQ(run.formatC, c.formatC);
    EXPECT_EQ(run.formatByte, c.formatByte);
    EXPECT_EQ(run.paraFlag, c.flag);
    EXPECT_EQ(run.spacingA, c.spacingA);
    EXPECT_EQ(run.spacingB, c.spacingB);
    EXPECT_EQ(run.tabCount, 0);
  }
}

TEST(ParaProperties, AppliesTabChanges) {
  std::vector<std::pair<uint16_t, uint8_t>> sixty;
  for (uint16_t i = 0; i < 60; ++i) {
    // The 50th addition is the last kept: later leaders do not count.
    sixty.push_back({static_cast<uint16_t>(100 + i), i == 49 ? 0x10 : 0x20});
  }
  std::string fifty;
  for (int i = 0; i < 50; ++i) {
    fifty += (i ? " 0@" : "0@") + std::to_string(100 + i);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
    std::string stops;
    uint8_t leader;
  } cases[] = {
      {"three_additions",
       tabChange({}, {{720, 0x01}, {1440, 0x0A}, {2160, 0x1B}}),
       "2@720 1@1440 3@2160", '_'},
      {"deletions_in_a_fresh_run_find_nothing",
       tabChange({720, 1440}, {{720, 0x00}, {1440, 0x00}, {2160, 0x00}}),
       "0@720 0@1440 0@2160", 0},
      {"sixty_additions_keep_fifty", tabChange({}, sixty), fifty, '-'},
      // A second change works on the first: additions first, then the
      // survivors; a change without additions keeps the leader.
      {"changes_build_on_each_other",
       tabChange({}, {{100, 0x01}, {200, 0x02}, {300, 0x03}}) +
           tabChange({200}, {{50, 0x20}}) + tabChange({100}, {}),
       "0@50 3@300", '='},
      {"leader_dot", tabChange({}, {{1, 0x08}}), "0@1", '.'},
      {"leader_hyphen", tabChange({}, {{1, 0x10}}), "0@1", '-'},
      {"leader_underscore", tabChange({}, {{1, 0x18}}), "0@1", '_'},
      {"leader_equals", tabChange({}, {{1, 0x20}}), "0@1", '='},
      {"leader_40_is_none", tabChange({}, {{1, 0x28}}), "0@1", 0},
      {"leader_bits_outside_the_mask_ignored", tabChange({}, {{1, 0xCB}}),
       "3@1", '.'},
      // Counts that need more bytes than the change has: ignored whole, and
      // decoding goes on behind it.
      {"deletions_past_the_operand",
       tabChange({}, {{100, 0x01}}) +
           std::vector<uint8_t>{15, 4, 3, 0, 0, 0, 22, 9, 0},
       "2@100", 0},
      {"additions_past_the_operand",
       tabChange({}, {{100, 0x01}}) +
           std::vector<uint8_t>{15, 5, 0, 2, 1, 0, 2, 22, 9, 0},
       "2@100", 0},
      {"empty_operand", std::vector<uint8_t>{15, 0, 22, 9, 0}, "", 0},
  };
  ReaderHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t before = h.host().allocations();
    int32_t result = 0;
    const ParaRun run = decoded(h.context(), c.codes, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(stops(run), c.stops);
    EXPECT_EQ(run.tabLeader, c.leader);
    // Each change was copied into host memory and given back.
    EXPECT_GT(h.host().allocations(), before);
    EXPECT_EQ(h.host().liveBlocks(), 1u);
  }
  // The cases that skipped a change still decoded the code behind it.
  const ParaRun behind =
      decoded(h.context(), std::vector<uint8_t>{15, 4, 3, 0, 0, 0, 22, 9, 0});
  EXPECT_EQ(behind.spacingA, 9);
}

TEST(ParaProperties, TabChangeWithoutMemoryFails) {
  ReaderHarness h;
  h.host().failAllocation(1);
  int32_t result = 1;
  decoded(h.context(),
          std::vector<uint8_t>{22, 5, 0} + tabChange({}, {{720, 0x01}}) +
              std::vector<uint8_t>{23, 7, 0},
          &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(h.host().liveBlocks(), 1u);
}

// Page one ends with a run whose flag is 2; page two's first run either
// changes everything back to the defaults or repeats that run.
TEST(ParaFormatting, TellsTheHostWhatChanged) {
  const std::vector<uint8_t> tab = tabChange({}, {{900, 0x02}});
  const std::vector<uint8_t> last = {18, 0xFF, 0xFF, 22, 0xFF, 0xFF, 21, 1, 0};
  struct Case {
    const char* name;
    PageRun secondPageFirst;
    std::string secondPageTokens;
  } cases[] = {
      {"back_to_defaults", Run::none(300),
       "PARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\nPARA_FLAG 0\n"},
      {"same_as_the_last_run", Run::codes(300, last), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder doc;
    doc.text(std::string(100, 'x') + "\r")
        .paraPage({Run::none(256),
                   Run::codes(260, tab + std::vector<uint8_t>{21, 1, 0}),
                   Run::codes(270, tab + std::vector<uint8_t>{21, 1, 0}),
                   Run::codes(280, last)})
        .paraPage({c.secondPageFirst});
    ReaderHarness h(doc);
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(walkParaRuns(h.context()),
              (std::vector<std::string>{
                  // The document's first run writes every scalar token.
                  "PARA_FORMAT 0 0 0 0\nPARA_SPACING 0 0\nPARA_FLAG 0\n",
                  "TAB_STOPS 1@900\nPARA_FLAG 2\n",
                  // Tab stops go out again although nothing changed.
                  "TAB_STOPS 1@900\n",
                  // 0xFFFF goes out as -1.
                  "PARA_FORMAT -1 0 0 0\nPARA_SPACING -1 0\n",
                  c.secondPageTokens,
              }));
  }
}

TEST(ParaFormatting, SnapshotBaseAfterAStretch) {
  DocBuilder doc;
  doc.text(std::string(100, 'x') + "\r")
      .paraPage({Run::codes(256, {21, 1, 0}), Run::codes(260, {21, 1, 0})});
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  ReaderContext& ctx = h.context();
  takeParaSnapshot(ctx);
  // Unlike characters, the first fill copies the current run.
  EXPECT_EQ(ctx.paraFormat.paraSnapshot.paraFlag, 2);
  ctx.structure.firstFill = 0;
  ctx.bins.paras.runIndex = 1;
  std::memset(&ctx.paraFormat.paraSnapshot, 0, sizeof(ParaRun));
  ctx.paraFormat.paraUseSnapshot = 1;
  EXPECT_EQ(emitted(ctx, emitParaFormatting), "PARA_FLAG 2\n");
  EXPECT_EQ(ctx.paraFormat.paraUseSnapshot, 0);
  EXPECT_EQ(emitted(ctx, emitParaFormatting), "");
}

}  // namespace
}  // namespace msw::test
