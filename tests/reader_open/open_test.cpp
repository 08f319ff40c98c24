// Document opening: the order of host and container calls, the values kept
// from the stream header, and every way opening can fail without leaking.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interface/reader_context.h"
#include "objects/object_handlers.h"
#include "support/doc_builder.h"
#include "support/fake_host.h"
#include "support/memory_container.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

// A document in which every loader has something to read: a character and
// a paragraph page (the paragraph record holds a tab change, which takes an
// allocation of its own), a font, a layout, a kind-4 object and, for FE06,
// the end record.
DocBuilder everyTable(Variant variant) {
  ObjectSpec object;
  object.kind = 4;
  object.value1 = 5;
  object.value2 = 7;
  object.streamNumber = 3;
  DocBuilder doc(variant);
  doc.text("Hello\r\nworld\r")
      .charPage({Run::props(256, {0x01, 0x00, 0x00, 0x00, 0x18})})
      .paraPage({Run::codes(256, {15, 5, 0, 1, 0x10, 0x0E, 0x01})})
      .font(0, "Times New Roman")
      .pageLayout(PageLayout{{1440, 1440, 1800, 1800, 15840, 12240}, 0, 0})
      .object(object);
  return doc;
}

std::vector<int64_t> seekOffsets(const MemoryContainer& box) {
  std::vector<int64_t> out;
  for (const ContainerCall& call : box.callsOf(ContainerOp::seek)) {
    out.push_back(call.a);
  }
  return out;
}

std::string seekRead(uint32_t offset, uint32_t count) {
  const std::string at = std::to_string(offset);
  const std::string n = std::to_string(count);
  return "seek h1 " + at + " 0 -> " + at + "\nread h1 " + n + " -> " + n + "\n";
}

// Replaces the host callback so that a test sees the moment of the kind-2
// registration; forwards everything to the FakeHost.
struct RegistrationProbe {
  static constexpr uintptr_t kIoStateDuringRegistration = 0x0A11CE55;
  static inline RegistrationProbe* active = nullptr;

  explicit RegistrationProbe(ReaderHarness& h) : harness(h) {
    inner = h.context().head.hostCallback;
    h.context().head.hostCallback = &RegistrationProbe::callback;
    active = this;
  }
  ~RegistrationProbe() { active = nullptr; }

  static int32_t MSW_API callback(HostCookie cookie, int32_t kind,
                                  void* record) {
    RegistrationProbe& self = *active;
    if (kind == MSW_CALLBACK_OBJECT_HANDLERS) {
      self.containerCalls = self.harness.container().callsText();
      self.hostCalls = self.harness.host().calls();
      // The library may change the word while the host runs; the reader's
      // copy must be taken after the registration.
      self.harness.context().head.ioStateWord = kIoStateDuringRegistration;
    }
    return self.inner(cookie, kind, record);
  }

  ReaderHarness& harness;
  HostCallback inner = nullptr;
  std::string containerCalls;
  std::vector<std::string> hostCalls;
};

TEST(OpenDocument, CallsHostAndContainerInOrder) {
  const DocBuilder doc = everyTable(Variant::fe06);
  const DocPlacement at = doc.placement();
  ReaderHarness h(doc);
  h.useLibraryLoading();
  RegistrationProbe probe(h);
  h.host().clearCalls();
  h.container().clearCalls();

  ASSERT_EQ(h.init(), 1);

  // Registration comes once the document and "MN0" are open, before any
  // read of the stream.
  EXPECT_EQ(probe.containerCalls, "open -> h1\nopenStream h1 MN0 -> 1\n");
  EXPECT_EQ(probe.hostCalls, (std::vector<std::string>{
                                 "loadLibrary qzolefio.dll", "getEntry 26"}));
  EXPECT_EQ(h.context().head.savedDocumentIoState,
            RegistrationProbe::kIoStateDuringRegistration);

  EXPECT_EQ(h.container().callsText(),
            "open -> h1\nopenStream h1 MN0 -> 1\n" + seekRead(0, 256) +
                seekRead(at.charBinTable, at.charBinLength) +
                seekRead(at.charPages[0], 128) +
                seekRead(at.paraBinTable, at.paraBinLength) +
                seekRead(at.paraPages[0], 128) +
                seekRead(at.fontTable, at.fontTableLength) +
                seekRead(at.layoutBlock, 80) +
                seekRead(at.objectTable, at.objectTableLength) +
                seekRead(at.objectData[0] + 2, 1) + seekRead(at.endRecord, 8));

  const std::string entries = std::to_string(sizeof(ObjectEntry));
  EXPECT_EQ(h.host().calls(),
            (std::vector<std::string>{
                "loadLibrary qzolefio.dll", "getEntry 26", "callback 2",
                "alloc " + std::to_string(at.charBinLength), "alloc 4",
                "free",  // character bin table copy
                "alloc " + std::to_string(at.paraBinLength), "alloc 4",
                "alloc 5", "free",  // tab change copy
                "free",             // paragraph bin table copy
                "alloc " + std::to_string(at.fontTableLength),
                "callback 1 Times New Roman", "free", "alloc 80", "free",
                "alloc " + std::to_string(at.objectTableLength),
                "alloc " + entries, "free"}));

  // What stays: the context, both page-number arrays and the object table.
  EXPECT_EQ(
      h.host().liveSizes(),
      (std::vector<uint32_t>{static_cast<uint32_t>(sizeof(ReaderContext)), 4, 4,
                             static_cast<uint32_t>(sizeof(ObjectEntry))}));
  EXPECT_EQ(h.context().doc.layoutBuffer, nullptr);
  EXPECT_EQ(h.context().bins.chars.rawTable, nullptr);
  EXPECT_EQ(h.context().bins.paras.rawTable, nullptr);

  h.freeContext();
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
  EXPECT_TRUE(h.container().balanced());
}

TEST(OpenDocument, UsesTheContainerTableTheHostPlaced) {
  ReaderHarness h(everyTable(Variant::fe04));
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(h.host().loadLibraryCalls(), 0u);
  EXPECT_EQ(h.context().head.libraryHandle, 0u);
  EXPECT_EQ(h.container().count(ContainerOp::open), 1u);
  h.freeContext();
  EXPECT_EQ(h.host().freeLibraryCalls(), 0u);
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
  EXPECT_TRUE(h.container().balanced());
}

TEST(OpenDocument, RegistersTheObjectStreamHandlers) {
  ReaderHarness h(DocBuilder().text("a\r"));
  ASSERT_EQ(h.init(), 1);
  ASSERT_EQ(h.host().handlerRegistrations(), 1u);
  const ObjectStreamHandlers& r = h.host().handlers();
  EXPECT_EQ(r.word0, 3u);
  EXPECT_EQ(r.word1, 5u);
  EXPECT_EQ(r.word2, ~uintptr_t{0});
  for (uintptr_t w : r.words3to7) EXPECT_EQ(w, 0u);
  EXPECT_EQ(r.word10, 0u);
  for (uintptr_t w : r.words14to16) EXPECT_EQ(w, 0u);
  EXPECT_EQ(r.open, &objectOpen);
  EXPECT_EQ(r.read, &objectRead);
  EXPECT_EQ(r.seek, &objectSeek);
  EXPECT_EQ(r.tell, &objectTell);
  EXPECT_EQ(r.close, &objectClose);
}

TEST(OpenDocument, KeepsTheHeaderValues) {
  DocBuilder doc(Variant::fe04);
  doc.text("some text\r")
      .headerBlock("Head\r")
      .footerBlock("Foot!\r")
      .headerInText(300, 0)
      .footerInText(400, 0)
      .setU32(34, 100)
      .setU32(38, 1000)
      .setU32(128, 0x12345678);
  const DocPlacement at = doc.placement();
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  const ReaderContext& ctx = h.context();
  EXPECT_EQ(ctx.doc.variant, kVariantFE04);
  EXPECT_EQ(ctx.doc.headerStartFc, 300);
  EXPECT_EQ(ctx.doc.footerStartFc, 400);
  EXPECT_EQ(ctx.doc.headerEndFc, 0);
  EXPECT_EQ(ctx.doc.footerEndFc, 0);
  // The text length is (value at 38) - 1 - (value at 34).
  EXPECT_EQ(ctx.text.remainingLength, 899);
  EXPECT_EQ(ctx.text.streamLength, 899);
  EXPECT_EQ(ctx.doc.headerBlockOffset, at.headerBlock);
  EXPECT_EQ(ctx.doc.headerBlockLength, 5);
  EXPECT_EQ(ctx.doc.footerBlockOffset, at.footerBlock);
  EXPECT_EQ(ctx.doc.footerBlockLength, 6);
  EXPECT_EQ(ctx.doc.objectTableOffset, 0x12345678u);
  EXPECT_EQ(ctx.doc.objectTableLength, 0);
  EXPECT_EQ(ctx.structure.firstFill, 1);
  EXPECT_EQ(ctx.mode.blockMode, 0);
  EXPECT_EQ(ctx.mode.inTextStream, 0);
  EXPECT_EQ(ctx.mode.columnsOpen, 0);
}

// FE04 has no layout block and no end record, whatever bytes 156-174 say.
TEST(OpenDocument, Fe04IgnoresTheFe06Fields) {
  DocBuilder doc(Variant::fe04);
  doc.text("abc\r")
      .headerInText(300, 0)
      .setU16(156, 1)
      .setU16(158, 0)
      .setU32(160, 0)
      .setU32(170, 0x7FFFFFF0);
  const DocPlacement at = doc.placement();
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(h.context().doc.headerStartFc, 300);
  EXPECT_EQ(h.context().doc.headerEndFc, 0);
  EXPECT_EQ(h.context().doc.footerEndFc, 0);
  // The header and the (empty) bin tables, nothing else.
  EXPECT_EQ(seekOffsets(h.container()),
            (std::vector<int64_t>{0, at.charBinTable, at.paraBinTable}));
}

// Whatever the offset at 128 names, a length of 0 means no object table.
TEST(OpenDocument, ObjectTableOfLengthZeroIsNotRead) {
  DocBuilder doc(Variant::fe04);
  doc.text("abc\r").setU32(128, 0x00FFFFFF).setU16(132, 0);
  const DocPlacement at = doc.placement();
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  EXPECT_EQ(seekOffsets(h.container()),
            (std::vector<int64_t>{0, at.charBinTable, at.paraBinTable}));
  EXPECT_EQ(h.context().objects.objectCount, 0);
  EXPECT_EQ(h.context().objects.objectTable, nullptr);
}

TEST(OpenDocument, Fe06EndRecordGivesTheEndFcs) {
  struct Case {
    const char* name;
    uint32_t storedHeader, storedFooter;
    int32_t headerStart, headerEnd, footerStart, footerEnd;
  } cases[] = {
      {"both_present", 2, 4, 256, 258, 258, 260},
      {"footer_absent", 44, DocBuilder::kAbsentEnd, 256, 300, -1, 0},
      {"header_absent", DocBuilder::kAbsentEnd, 144, -1, 0, 258, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder doc(Variant::fe06);
    doc.text(std::string(200, 'x') + "\r")
        .headerInText(256, 0)
        .footerInText(258, 0)
        .rawEndRecord(c.storedHeader, c.storedFooter);
    ReaderHarness h(doc);
    ASSERT_EQ(h.init(), 1);
    EXPECT_EQ(h.context().doc.headerStartFc, c.headerStart);
    EXPECT_EQ(h.context().doc.headerEndFc, c.headerEnd);
    EXPECT_EQ(h.context().doc.footerStartFc, c.footerStart);
    EXPECT_EQ(h.context().doc.footerEndFc, c.footerEnd);
  }
}

TEST(OpenDocument, RefusesAnUnknownMagicAfterRegistration) {
  for (uint16_t magic : {0x0000, 0xFE05, 0x04FE, 0xFE07, 0xFFFF}) {
    SCOPED_TRACE(magic);
    DocBuilder doc = everyTable(Variant::fe04);
    doc.setU16(0, magic);
    ReaderHarness h(doc);
    h.host().clearCalls();
    EXPECT_EQ(h.init(), 0);
    // The handlers reached the host; no table was loaded.
    EXPECT_EQ(h.host().calls(), std::vector<std::string>{"callback 2"});
    EXPECT_EQ(h.container().count(ContainerOp::read), 1u);
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
    EXPECT_TRUE(h.container().balanced());
  }
}

TEST(OpenDocument, Fe06LayoutBlockFaults) {
  struct Case {
    const char* name;
    std::function<void(DocBuilder&)> change;
    int32_t result;
    uint32_t layoutReads;  // reads of the block's offset
  } cases[] = {
      {"layout_absent_is_fine", [](DocBuilder& d) { d.setU16(156, 0); }, 1, 0},
      {"layout_block_at_offset_zero", [](DocBuilder& d) { d.setU32(160, 0); },
       0, 0},
      {"layout_block_of_length_zero", [](DocBuilder& d) { d.setU16(158, 0); },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder doc = everyTable(Variant::fe06);
    const uint32_t block = doc.placement().layoutBlock;
    c.change(doc);
    ReaderHarness h(doc);
    EXPECT_EQ(h.init(), c.result);
    uint32_t reads = 0;
    for (const ContainerCall& call : h.container().callsOf(ContainerOp::seek)) {
      if (call.a == block) ++reads;
    }
    EXPECT_EQ(reads, c.layoutReads);
    if (c.result == 1) {
      for (uint32_t w : h.context().layout.layoutWords) EXPECT_EQ(w, 0u);
      // Opening went on to the object table and the end record.
      EXPECT_EQ(h.context().objects.objectCount, 1);
    }
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
  }
}

// A layout block that cannot be read whole stays with the context until it
// is released.
TEST(OpenDocument, ShortLayoutReadKeepsTheBufferForRelease) {
  DocBuilder doc = everyTable(Variant::fe06);
  // The block is read by the seventh read: header, two bin tables, two
  // pages, the font table.
  ReaderHarness h(doc);
  h.container().shortRead(7, 79);
  EXPECT_EQ(h.init(), 0);
  ASSERT_NE(h.context().doc.layoutBuffer, nullptr);
  EXPECT_TRUE(h.host().isLive(h.context().doc.layoutBuffer));
  h.freeContext();
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
  EXPECT_TRUE(h.container().balanced());
}

TEST(OpenDocument, EarlyFailuresReleaseWhatWasAcquired) {
  struct Case {
    const char* name;
    std::function<void(ReaderHarness&)> arrange;
    uint32_t registrations;
    uint32_t freeLibraryAfterInit;
  } cases[] = {
      {"library_not_loaded",
       [](ReaderHarness& h) {
         h.useLibraryLoading();
         h.host().failLoadLibrary(true);
       },
       0, 0},
      {"library_without_ordinal_26",
       [](ReaderHarness& h) {
         h.useLibraryLoading();
         h.host().failGetEntry(true);
       },
       0, 1},
      {"document_not_opened",
       [](ReaderHarness& h) { h.container().refuseOpen(true); }, 0, 0},
      {"mn0_not_selected",
       [](ReaderHarness& h) {
         h.container().failCall(ContainerOp::openStream, 1);
       },
       0, 0},
      {"header_cut_short",
       [](ReaderHarness& h) { h.container().shortRead(1, 255); }, 1, 0},
      {"header_seek_misplaced",
       [](ReaderHarness& h) { h.container().wrongSeek(1, 4); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderHarness h(everyTable(Variant::fe04));
    c.arrange(h);
    EXPECT_EQ(h.init(), 0);
    EXPECT_EQ(h.host().handlerRegistrations(), c.registrations);
    EXPECT_EQ(h.host().freeLibraryCalls(), c.freeLibraryAfterInit);
    EXPECT_EQ(h.context().head.libraryHandle, 0u);
    // Nothing but the context was allocated.
    EXPECT_EQ(h.host().allocations(), 1u);
    h.freeContext();
    EXPECT_EQ(h.host().freeLibraryCalls(), c.freeLibraryAfterInit);
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
    EXPECT_TRUE(h.container().balanced());
  }
}

TEST(OpenDocument, ReleasesTheLibraryWhenOpeningStopsAfterLoadingIt) {
  ReaderHarness h(everyTable(Variant::fe06));
  h.useLibraryLoading();
  h.container().refuseOpen(true);
  EXPECT_EQ(h.init(), 0);
  EXPECT_TRUE(h.host().libraryLoaded());
  h.freeContext();
  EXPECT_EQ(h.host().freeLibraryCalls(), 1u);
  EXPECT_TRUE(h.host().balanced()) << h.host().report();
}

// Each allocation, seek and read of opening is checked: failing any one of
// them refuses the document, and releasing the context frees everything.
class OpenFaults : public ::testing::TestWithParam<Variant> {};

TEST_P(OpenFaults, EveryAllocationFailureRefusesWithoutLeaks) {
  const DocBuilder doc = everyTable(GetParam());
  uint32_t allocations = 0;
  {
    ReaderHarness clean(doc);
    const uint32_t before = clean.host().allocations();
    ASSERT_EQ(clean.init(), 1);
    allocations = clean.host().allocations() - before;
  }
  ASSERT_GE(allocations, 8u);
  for (uint32_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ReaderHarness h(doc);
    h.host().failAllocation(n);
    EXPECT_EQ(h.init(), 0);
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
    EXPECT_TRUE(h.container().balanced());
  }
}

TEST_P(OpenFaults, EverySeekOrReadFaultRefusesWithoutLeaks) {
  const DocBuilder doc = everyTable(GetParam());
  uint32_t seeks = 0;
  uint32_t reads = 0;
  {
    ReaderHarness clean(doc);
    ASSERT_EQ(clean.init(), 1);
    seeks = clean.container().count(ContainerOp::seek);
    reads = clean.container().count(ContainerOp::read);
  }
  ASSERT_EQ(seeks, reads);
  const std::pair<const char*, std::function<void(MemoryContainer&, uint32_t)>>
      faults[] = {
          {"seek_fails", [](MemoryContainer& c,
                            uint32_t n) { c.failCall(ContainerOp::seek, n); }},
          {"seek_lands_elsewhere",
           [](MemoryContainer& c, uint32_t n) { c.wrongSeek(n, 1); }},
          {"read_fails", [](MemoryContainer& c,
                            uint32_t n) { c.failCall(ContainerOp::read, n); }},
          {"read_comes_up_short",
           [](MemoryContainer& c, uint32_t n) { c.shortRead(n, 0); }},
      };
  for (const auto& [name, inject] : faults) {
    for (uint32_t n = 1; n <= seeks; ++n) {
      SCOPED_TRACE(std::string(name) + " at call " + std::to_string(n));
      ReaderHarness h(doc);
      inject(h.container(), n);
      EXPECT_EQ(h.init(), 0);
      h.freeContext();
      EXPECT_TRUE(h.host().balanced()) << h.host().report();
      EXPECT_TRUE(h.container().balanced());
    }
  }
}

std::string variantName(const ::testing::TestParamInfo<Variant>& variant) {
  return variant.param == Variant::fe04 ? "fe04" : "fe06";
}

INSTANTIATE_TEST_SUITE_P(BothVariants, OpenFaults,
                         ::testing::Values(Variant::fe04, Variant::fe06),
                         variantName);

}  // namespace
}  // namespace msw::test
