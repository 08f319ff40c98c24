// The text loop passes quiet stretches in bulk; here it is held to the loop
// taken one byte at a time, as the conversion is defined, over generated
// documents: control bytes, CR LF pairs split by chunk edges, runs starting
// anywhere (on skipped 10s too), several property pages, stretches in the
// text of both variants, objects, and a stretch read as a stream midway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "interface/host_io.h"
#include "interface/reader_context.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"
#include "support/trace.h"

namespace msw::test {
namespace {

// ---- The loop, one byte at a time ------------------------------------------

bool capturing(const ReaderContext& ctx) {
  // While a header or footer stretch is being captured, the main loop sends no byte through
  // translateByte, so the stretch leaves no text in the output.
  return ctx.text.capturingHeader != 0 || ctx.text.capturingFooter != 0;
}

// The 13 at pass.current is done: the pending run restarts behind it, or
// behind a 10 that follows within the call (whose run starts are checked).
int32_t lfSkip(ReaderContext& ctx, TextPass& pass) {
  // Stops at pass.end: a 13 in the last byte of a chunk leaves pending equal to end, and a 10
  // opening the next chunk is not handled by this call.
  const int32_t next = pass.current + 1;
  pass.pending = next;
  if (next >= pass.end || ctx.chunk.bytes[next] != 10) return 1;
  pass.current = next;
  // The position has to stand on the 10 before run starts are checked, or a run beginning exactly
  // there would be missed. current stays on the 10, and the caller's own step of one moves past
  // it.
  syncText(ctx, pass, next);
  if (runStartStep(ctx, pass) == 0) return 0;
  pass.pending = next + 1;
  return 1;
}

// Returns 0 on failure. The first switch settles bytes that stay in the pending run, either as
// they are or replaced by one character. The seven values that break out of it end the run and
// write a token of their own in the second switch.
int32_t translateByte(ReaderContext& ctx, TextPass& pass) {
  // A reference, because replacements are made in the chunk itself: the byte stays pending and a
  // later flush writes the new value.
  uint8_t& b = ctx.chunk.bytes[pass.current];
  switch (b) {
    case 17:
      b = '-';
      return 1;
    case 1:
    case 4:
    case 5:
    case 6:
    case 18:
    case 31:
      b = ' ';
      return 1;
    case 15:
      // In the other variant a 15 stays in the run unchanged.
      if (ctx.doc.variant == kVariantFE06) b = ' ';
      return 1;
    case 9:
    case 11:
    case 12:
    case 13:
    case 2:
    case 3:
    case 7:
      break;
    default:
      return 1;
  }
  // Text before the control byte must go out ahead of its token. With "ab", 9, "c" from index 0,
  // the 9 is met at 2: indexes 0 and 1 are flushed, then pending becomes 3, so the 9 itself is
  // never written as text.
  flushPending(ctx, pass);
  pass.pending = pass.current + 1;
  switch (b) {
    case 9:
      putU8(ctx, TK_TAB);
      putU8(ctx, pass.leader);
      return 1;
    case 11:
      putU8(ctx, TK_LINE_BREAK);
      return 1;
    case 12:
      putU8(ctx, TK_PAGE_BREAK);
      pageBreakStep(ctx);
      return 1;
    case 13:
      putU8(ctx, TK_PARA_END);
      // The paragraph end is written before lfSkip, since a run starting on the 10 belongs after
      // it.
      return lfSkip(ctx, pass);
    case 2:
      putFill(ctx, MSW_FIELD_PAGE_NUMBER, MSW_PAGE_NUMBER_FILL_BYTES);
      return 1;
    case 3:
      putFill(ctx, MSW_FIELD_DATE, MSW_DATE_FILL_BYTES);
      return 1;
    default:
      // Only a 7 gets here. A failing object anchor fails the whole fill.
      return objectAnchor(ctx);
  }
}

// On every failure path this returns before outBytes and percent are assigned, so the caller's
// values stay untouched.
int32_t byteByByteConvert(ReaderContext& ctx, int32_t* outBytes,
                          int32_t* percent) {
  // Taken before any setup step, so that whatever those steps write is counted in outBytes too.
  uint8_t* const start = ctx.out.cursor;
  TextState& t = ctx.text;
  if (ctx.structure.firstFill != 0) firstFillSetup(ctx);
  // A new chunk is read only when the last one is used up. Otherwise the pass goes on from
  // chunkPos, as it must when a stream ended part way through a chunk.
  if (t.chunkUsed == kChunkBytes && t.remainingLength > 0) {
    const int32_t n =
        t.remainingLength > kChunkBytes ? kChunkBytes : t.remainingLength;
    if (!readAt(ctx, static_cast<uint32_t>(t.readFc), ctx.chunk.bytes,
                static_cast<uint32_t>(n))) {
      return 0;
    }
    t.readFc = tellPos(ctx);
    t.consumedBytes += n;
    t.remainingLength -= n;
    // A short read counts the missing bytes as already used. With 100 bytes left, chunkUsed is
    // kChunkBytes - 100 and chunkPos 0, which makes pass.end 100.
    t.chunkUsed = kChunkBytes - n;
    t.chunkPos = 0;
  }
  columnStep(ctx);

  TextPass pass{};
  pass.current = pass.pending = t.chunkPos;
  pass.end = t.chunkPos + (kChunkBytes - t.chunkUsed);
  // The bases turn a chunk index into a position by one addition. With chunkPos 100 and currentFc
  // 356, fcBase is 256 and index 101 stands for 357.
  pass.fcBase = t.currentFc - t.chunkPos;
  pass.usedBase = t.chunkUsed - t.chunkPos;
  // With no bytes to convert the flag stays set, and the start step waits for a fill that has
  // some.
  if (ctx.mode.streamStartPending != 0 && pass.current < pass.end) {
    ctx.mode.streamStartPending = 0;
    streamStartStep(ctx);
  }
  while (pass.current < pass.end) {
    syncText(ctx, pass, pass.current);
    // Comes before the capturing test because a stretch can begin or end at this very byte, which
    // decides how the byte is treated.
    if (structuralStep(ctx, pass) == 0) return 0;
    if (capturing(ctx)) {
      if (ctx.chunk.bytes[pass.current] == 13) {
        captureEndAt13(ctx);
        if (lfSkip(ctx, pass) == 0) return 0;
      }
    } else if (translateByte(ctx, pass) == 0) {
      return 0;
    }
    // When lfSkip has moved current onto a 10, this position lies behind the pair, so the capture
    // count takes in both bytes.
    syncText(ctx, pass, pass.current + 1);
    captureCountStep(ctx, pass);
    pass.current += 1;
  }
  syncText(ctx, pass, pass.current);
  // Writes the text left since the last flush. A remainder that is just one 0x1A is dropped, while
  // a 0x1A with other pending text beside it goes out with that text.
  if (!capturing(ctx) && pass.current > pass.pending &&
      !(pass.current - pass.pending == 1 &&
        ctx.chunk.bytes[pass.pending] == 0x1A)) {
    flushPending(ctx, pass);
  }
  *percent = fillPercent(t.consumedBytes, t.streamLength);
  // Runs before the byte count is taken, so a column end it writes is included.
  endColumnStep(ctx, *percent);
  *outBytes = bytesWritten(ctx, start);
  return 1;
}

// mswFillBuffer with the reference loop in text mode.
FillResult referenceFill(ReaderHarness& h, std::vector<uint8_t>& buffer) {
  ReaderContext& ctx = h.context();
  FillResult r;
  ctx.head.ioStateWord = ctx.head.savedDocumentIoState;
  setOutput(ctx, buffer.data());
  // Block mode uses the shared convertBlock, so only the text loop differs between the two sides.
  r.result = ctx.mode.blockMode != 0
                 ? convertBlock(ctx, &r.bytes, &r.percent)
                 : byteByByteConvert(ctx, &r.bytes, &r.percent);
  if (r.result != 0) r.out.assign(buffer.begin(), buffer.begin() + r.bytes);
  return r;
}

// ---- Generated documents ---------------------------------------------------

DocBuilder generate(std::mt19937& rng) {
  // Gives 0 to n - 1, so n must not be 0.
  auto pick = [&](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
  };
  const Variant variant = pick(2) ? Variant::fe06 : Variant::fe04;
  const uint32_t length = 1 + pick(7500);
  std::string text;
  static const char kControls[] = {9, 11, 12, 2,  3,  17, 1, 4, 5,
                                   6, 18, 31, 15, 10, 26, 0, 8, 14};
  while (text.size() < length) {
    const uint32_t roll = pick(100);
    // About one position in 400 gets an object anchor. The other rolls of 0 fall through to the CR
    // LF branch.
    if (roll == 0 && pick(4) == 0) {
      text += '\x07';
    } else if (roll < 8) {
      text += "\r\n";
    } else if (roll < 11) {
      text += '\r';
    } else if (roll < 19) {
      text += kControls[pick(sizeof kControls)];
    } else {
      text += static_cast<char>('a' + pick(26));
    }
  }
  // A CR LF can overshoot the length by one. Cutting it back then leaves a lone 13 as the last
  // byte.
  text.resize(length);
  // Fcs that end up on a skipped 10 are wanted as well.
  std::vector<uint32_t> lfFcs;
  for (uint32_t i = 1; i < length; ++i) {
    if (text[i] == '\n' && text[i - 1] == '\r') lfFcs.push_back(256 + i);
  }

  DocBuilder doc(variant);
  doc.text(text).font(0, "Times New Roman").font(1, "Arial");

  auto runFcs = [&](uint32_t count) {
    // The first run is always at 256, the start of the text, so every byte lies in some run. The
    // rest may repeat or come unordered, hence the sort and the removal of duplicates below.
    std::vector<uint32_t> fcs{256};
    for (uint32_t k = 1; k < count; ++k) {
      uint32_t fc = (!lfFcs.empty() && pick(3) == 0)
                        ? lfFcs[pick(static_cast<uint32_t>(lfFcs.size()))]
                        : 256 + pick(length);
      fcs.push_back(fc);
    }
    std::sort(fcs.begin(), fcs.end());
    fcs.erase(std::unique(fcs.begin(), fcs.end()), fcs.end());
    return fcs;
  };
  auto pages = [&](const std::vector<uint32_t>& fcs, auto makeRun, auto add) {
    size_t k = 0;
    while (k < fcs.size()) {
      // One to six runs a page, fewer when the list runs out, so longer lists spread over several
      // pages.
      const size_t take = std::min<size_t>(fcs.size() - k, 1 + pick(6));
      std::vector<Run> runs;
      for (size_t j = 0; j < take; ++j) runs.push_back(makeRun(fcs[k + j]));
      add(runs);
      k += take;
    }
  };
  if (pick(5) != 0) {
    pages(
        runFcs(1 + pick(25)),
        [&](uint32_t fc) {
          const uint8_t flags = static_cast<uint8_t>(pick(8));
          return Run::props(fc, {flags, 0, static_cast<uint8_t>(pick(2)),
                                 static_cast<uint8_t>(pick(2) << 5),
                                 static_cast<uint8_t>(16 + 4 * pick(4)), 0, 0,
                                 static_cast<uint8_t>(pick(4))});
        },
        [&](std::vector<Run>& runs) { doc.charPage(runs); });
  }
  if (pick(5) != 0) {
    pages(
        runFcs(1 + pick(25)),
        [&](uint32_t fc) -> Run {
          switch (pick(3)) {
            case 0:
              return Run::codes(fc, {0x15, static_cast<uint8_t>(pick(2)), 0});
            case 1:
              return Run::codes(fc, {0x16, static_cast<uint8_t>(pick(40)), 0});
            default:
              return Run::codes(fc, {0x0F, 0x05, 0x00, 0x01, 0x40, 0x0B,
                                     static_cast<uint8_t>(pick(3))});
          }
        },
        [&](std::vector<Run>& runs) { doc.paraPage(runs); });
  }
  for (int which = 0; which < 2; ++which) {
    if (pick(2) == 0) continue;
    const uint32_t start =
        (!lfFcs.empty() && pick(4) == 0)
            ? lfFcs[pick(static_cast<uint32_t>(lfFcs.size()))]
            : 256 + pick(length);
    // The length is 0 to 199, so a stretch can be empty or reach past the end of the text. Header
    // and footer are drawn independently and may overlap.
    const uint32_t end = start + pick(200);
    if (which == 0) {
      doc.headerInText(start, end);
    } else {
      doc.footerInText(start, end);
    }
  }
  // As many objects as anchors, now and then one too few.
  uint32_t anchors =
      static_cast<uint32_t>(std::count(text.begin(), text.end(), '\x07'));
  // One object too few makes the last anchor fail, so failing fills are compared as well.
  if (anchors > 0 && pick(4) == 0) --anchors;
  for (uint32_t k = anchors; k > 0; --k) {
    ObjectSpec object;
    object.value1 = static_cast<uint16_t>(pick(100));
    object.value2 = static_cast<uint16_t>(pick(100));
    object.data = {1, 2, 3};
    doc.object(object);
  }
  if (pick(3) == 0) doc.columns(0x0805, 360);
  return doc;
}

// The state both loops leave behind: positions, counts, captures, run
// indexes and page cursors.
std::vector<int32_t> loopState(const ReaderContext& c) {
  const TextState& t = c.text;
  const StructuralState& s = c.structure;
  const BinTableState& b = c.bins;
  return {t.readFc,
          t.remainingLength,
          t.consumedBytes,
          t.currentFc,
          t.capturingHeader,
          t.capturingFooter,
          t.streamLength,
          t.chunkUsed,
          t.chunkPos,
          s.headerCharCount,
          s.footerCharCount,
          s.headerMark.paraRunIndex,
          s.footerMark.charRunIndex,
          b.chars.runIndex,
          b.chars.pageCursor,
          b.paras.runIndex,
          b.paras.pageCursor,
          c.mode.columnsOpen,
          c.objects.nextObjectIndex,
          c.charFormat.charUseSnapshot,
          c.paraFormat.paraUseSnapshot};
}

TEST(ByteLoop, BulkPathMatchesTheLoopTakenByteByByte) {
  // The fixed seed repeats the same documents on every run with a given standard library.
  std::mt19937 rng(20240611);
  std::vector<uint8_t> buffer(MSW_MAX_FILL_BYTES);
  int compared = 0;
  int streamsRead = 0;
  int stretchesMet = 0;
  for (int round = 0; round < 800; ++round) {
    DocBuilder doc;
    try {
      doc = generate(rng);
      // Built here so that a layout that does not fit throws inside the try and the round is
      // skipped.
      doc.build();
    } catch (const std::invalid_argument&) {
      continue;  // runs that do not fit a page
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ReaderHarness fast(doc);
    ReaderHarness slow(doc);
    if (fast.init() != 1) continue;
    ASSERT_EQ(slow.init(), 1);
    ++compared;

    // One fill of each; false once the stream is done or a fill failed.
    auto sameFill = [&](const std::string& what) {
      // Checks inside the lambda are EXPECTs because it returns a bool. The callers stop the test
      // through HasFailure.
      FillResult a = fast.fill();
      FillResult b = referenceFill(slow, buffer);
      EXPECT_EQ(a.result, b.result) << what;
      EXPECT_EQ(a.out, b.out) << what << "\n"
                              << trace(a.out) << "---- byte by byte:\n"
                              << trace(b.out);
      EXPECT_EQ(a.percent, b.percent) << what;
      EXPECT_EQ(loopState(fast.context()), loopState(slow.context())) << what;
      return a.result == 1 && b.result == 1 && a.percent < 100 &&
             !::testing::Test::HasFailure();
    };

    const int interruptAt = std::uniform_int_distribution<int>(0, 3)(rng);
    const int which = std::uniform_int_distribution<int>(0, 1)(rng);
    for (int fillNo = 0; fillNo < 10; ++fillNo) {
      // The stream is opened before fill 0 to 3 of the main text. A document finished sooner never
      // gets that far, which is why fewer streams than documents are required below.
      if (fillNo == interruptAt) {
        ++streamsRead;
        // The two results need only agree: opening may be refused on both sides.
        ASSERT_EQ(fast.openStream(which, 2), slow.openStream(which, 2));
        for (int s = 0; s < 10; ++s) {
          if (!sameFill("stream fill " + std::to_string(s))) break;
        }
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_EQ(fast.closeStream(which), slow.closeStream(which));
      }
      const bool more = sameFill("fill " + std::to_string(fillNo));
      ASSERT_FALSE(::testing::Test::HasFailure());
      if (!more) break;
    }
    const StructuralState& s = fast.context().structure;
    if (s.headerCharCount != 0 || s.footerCharCount != 0) ++stretchesMet;
  }
  // The generator keeps reaching what it is meant to exercise.
  EXPECT_GT(compared, 600);
  // Without these floors the test could pass while most rounds were skipped or never met a
  // stretch.
  EXPECT_GT(streamsRead, 300);
  EXPECT_GT(stretchesMet, 200);
}

}  // namespace
}  // namespace msw::test
