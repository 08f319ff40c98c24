// The fakes and the builder every reader test stands on: a fake that missed
// a double free or a builder that misplaced a table would hide real faults.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "interface/reader_context.h"
#include "support/doc_builder.h"
#include "support/fake_host.h"
#include "support/memory_container.h"

namespace msw::test {
namespace {

// Reads two bytes, low byte first: 0x34, 0x12 gives 0x1234. The shift binds tighter than the or.
// There is no bounds check, so the caller must keep at + 1 inside the vector.
uint32_t u16At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}
// Low word first. The halves are already uint32_t, so moving a high word of 0x8000 or more up by
// 16 does not overflow a signed type.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  return u16At(b, at) | u16At(b, at + 2) << 16;
}

// ---- FakeHost ---------------------------------------------------------------

TEST(FakeHostSupport, CatchesDoubleUnknownAndOverrunningFrees) {
  FakeHost host;
  HostMemory* m = host.memory();
  void* a = m->alloc(m, 8);
  void* b = m->alloc(m, 0);
  void* c = m->alloc(m, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, c) << "zero-byte blocks must be distinct";
  // The write lands in the guard area behind the block, and the damage is reported when the block
  // is freed, so it has to come before the free of a.
  static_cast<uint8_t*>(a)[8] = 1;  // one past the end
  m->free(m, a);
  m->free(m, b);
  m->free(m, b);
  // An address the fake never handed out; it must be reported without being released.
  int local = 0;
  m->free(m, &local);
  m->free(m, nullptr);
  EXPECT_EQ(host.errors(),
            (std::vector<std::string>{"guard overrun in block of 8 bytes",
                                      "double free of block of 0 bytes",
                                      "free of unknown pointer"}));
  EXPECT_EQ(host.nullFrees(), 1u);
  // Only c is still live, listed by its size of 0. The second free of b is recorded as an error
  // and does not disturb this list.
  EXPECT_EQ(host.liveSizes(), std::vector<uint32_t>{0});
  EXPECT_FALSE(host.balanced());
}

TEST(FakeHostSupport, FailsTheNthAllocationCountedFromTheCall) {
  FakeHost host;
  HostMemory* m = host.memory();
  // An allocation made before the fault is armed, to show that it does not count towards the 2
  // below.
  m->free(m, m->alloc(m, 1));
  // Hits one call only: the 4-byte request succeeds, the 5-byte one fails and the 6-byte one
  // succeeds again.
  host.failAllocation(2);
  void* first = m->alloc(m, 4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(m->alloc(m, 5), nullptr);
  void* third = m->alloc(m, 6);
  EXPECT_NE(third, nullptr);
  // Unlike failAllocation this stays in force, so the requests for 7 and 8 bytes both fail.
  host.failAllocationsFrom(1);
  EXPECT_EQ(m->alloc(m, 7), nullptr);
  EXPECT_EQ(m->alloc(m, 8), nullptr);
  m->free(m, first);
  m->free(m, third);
  EXPECT_EQ(host.failedAllocations(), 3u);
  // Frees are listed too: alloc 1, its free and alloc 4 take entries 0 to 2.
  EXPECT_EQ(host.calls()[3], "alloc 5 failed");
  EXPECT_TRUE(host.balanced()) << host.report();
}

TEST(FakeHostSupport, LibraryAndCallbackRecords) {
  FakeHost host;
  // Library loading is off until it is enabled, so code under test can meet a null function here.
  EXPECT_EQ(host.services()->loadLibrary, nullptr);
  host.enableLibraryLoading(MemoryContainer::fillFunction());
  HostServices* s = host.services();
  uintptr_t handle = 0;
  ASSERT_EQ(s->loadLibrary(s, "qzolefio.dll", &handle), 1);
  ContainerFillFn fill = s->getEntry(s, handle, 26);
  EXPECT_EQ(fill, MemoryContainer::fillFunction());
  EXPECT_FALSE(host.balanced()) << "a loaded library is not released yet";
  s->freeLibrary(s, handle);

  // One id is queued for two font callbacks: the first gets 40, the second finds the queue empty
  // and gets the fallback of 1.
  host.queueFontIds({40});
  // The zero fill also ends the face name, as only its five letters are copied in.
  uint8_t logfont[MSW_LOGFONT_BYTES] = {};
  std::memcpy(logfont + MSW_LOGFONT_FACE_OFFSET, "Arial", 5);
  EXPECT_EQ(host.callback()(host.cookie(), 1, logfont), 40);
  EXPECT_EQ(host.callback()(host.cookie(), 1, logfont), 1);
  ObjectStreamHandlers handlers{};
  handlers.word0 = 3;
  host.callback()(host.cookie(), 2, &handlers);
  EXPECT_EQ(host.handlers().word0, 3u);
  EXPECT_EQ(host.calls(),
            (std::vector<std::string>{"loadLibrary qzolefio.dll", "getEntry 26",
                                      "freeLibrary", "callback 1 Arial",
                                      "callback 1 Arial", "callback 2"}));
  EXPECT_TRUE(host.balanced()) << host.report();
}

// ---- MemoryContainer --------------------------------------------------------

class MemoryContainerSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> bytes(100);
    // Each byte holds its own position, so the value read tells where the read took place.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    box.addStream("MN0", bytes);
    box.addStream("VuruzudObject7", {9, 9, 9});
    box.fill(io);
  }
  MemoryContainer box;
  ContainerIo io{};
  FakeHost host;
};

TEST_F(MemoryContainerSupport, HandlesKeepTheirOwnStreamAndPosition) {
  ContainerHandle doc = io.open(box.source(), host.memory());
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(io.openStream(doc, "mn0"), 1);  // names ignore case
  ContainerHandle obj = io.duplicate(doc);
  EXPECT_EQ(io.tell(obj), -1) << "a duplicate starts with no stream";
  EXPECT_EQ(io.openObjectStream(obj, "VuruzudObject7", 2), 3);

  EXPECT_EQ(io.seek(doc, 90, MSW_SEEK_SET), 90);
  EXPECT_EQ(io.seek(doc, 5, MSW_SEEK_CUR), 95);
  // One before the end of a 3-byte stream is 2, which leaves a single byte for the read of obj
  // below.
  EXPECT_EQ(io.seek(obj, -1, MSW_SEEK_END), 2);
  uint8_t buf[10] = {};
  // From position 95 only five of the 100 bytes are left; the read moves the position to 100, as
  // tell confirms.
  EXPECT_EQ(io.read(doc, buf, 10), 5) << "short only at the end";
  EXPECT_EQ(buf[0], 95);
  EXPECT_EQ(io.read(obj, buf, 10), 1);
  EXPECT_EQ(io.tell(doc), 100);
  EXPECT_EQ(io.seek(doc, 200, MSW_SEEK_SET), 200) << "may pass the end";
  // Reading past the end gives 0 bytes, not the -1 of a failed call.
  EXPECT_EQ(io.read(doc, buf, 10), 0);
  EXPECT_EQ(io.seek(doc, -1, MSW_SEEK_SET), -1);
  EXPECT_EQ(io.seek(doc, 0, 3), -1);

  EXPECT_EQ(io.closeStream(obj, "VURUZUDOBJECT7"), 1);
  EXPECT_EQ(io.closeDuplicate(obj), 1);
  EXPECT_EQ(io.closeStream(doc, "MN0"), 1);
  EXPECT_EQ(box.openHandles(), 1u);
  io.close(doc);
  EXPECT_TRUE(box.balanced());
  // A search with rfind from position 0 can match only at the start, so this compares the first
  // three log lines and leaves the rest open.
  EXPECT_EQ(box.callsText().rfind(
                "open -> h1\nopenStream h1 mn0 -> 1\nduplicate h1 -> h2\n", 0),
            0u)
      << box.callsText();
}

TEST_F(MemoryContainerSupport, InjectedFaultsHitExactlyTheNamedCall) {
  ContainerHandle doc = io.open(box.source(), host.memory());
  io.openStream(doc, "MN0");
  uint8_t buf[10] = {};
  // Each fault is tied to the nth call of its own operation, counted separately: the second read
  // fails, the third returns 4 bytes, the first seek lands 8 too far and the second tell is 5 too
  // low.
  box.failCall(ContainerOp::read, 2);
  box.shortRead(3, 4);
  box.wrongSeek(1, 8);
  box.wrongTell(2, -5);
  // The wrong seek really moves the position: 10 + 8 = 18. The reads then take it to 28, leave it
  // there on the failure, and reach 32 after the short read.
  EXPECT_EQ(io.seek(doc, 10, MSW_SEEK_SET), 18);
  EXPECT_EQ(io.read(doc, buf, 10), 10);
  EXPECT_EQ(io.read(doc, buf, 10), -1);
  EXPECT_EQ(io.read(doc, buf, 10), 4);
  EXPECT_EQ(io.tell(doc), 32);
  EXPECT_EQ(io.tell(doc), 27);  // told wrong, position kept
  EXPECT_EQ(io.tell(doc), 32);
  EXPECT_EQ(io.read(doc, buf, 10), 10);
  EXPECT_EQ(box.callsOf(ContainerOp::read)[1].text(),
            "read h1 10 -> -1 (injected)");
  io.close(doc);
  // The second close is deliberate and must end up in the error list.
  io.close(doc);
  EXPECT_EQ(box.errors(),
            std::vector<std::string>{"close on closed handle h1"});
}

TEST_F(MemoryContainerSupport, RequiredIoStateRefusesAnotherHandlesWord) {
  auto owned = std::make_unique<ReaderContext>();
  ReaderContext* ctx = owned.get();
  // From here the container keeps its state word in this context, where opening a stream on a
  // handle stores that handle's value.
  box.watch(ctx);
  box.requireIoState(true);
  ContainerHandle doc = io.open(box.source(), host.memory());
  io.openStream(doc, "MN0");
  ContainerHandle obj = io.duplicate(doc);
  io.openObjectStream(obj, "VuruzudObject7", 2);
  EXPECT_EQ(ctx->head.ioStateWord, MemoryContainer::ioStateFor(2));
  // The word still belongs to the second handle, so using the first is refused until its own value
  // is put back.
  EXPECT_EQ(io.seek(doc, 0, MSW_SEEK_SET), -1);
  ctx->head.ioStateWord = MemoryContainer::ioStateFor(1);
  EXPECT_EQ(io.seek(doc, 0, MSW_SEEK_SET), 0);
  EXPECT_EQ(box.calls().back().ioState, MemoryContainer::ioStateFor(1));
  EXPECT_EQ(box.errors().size(), 1u);
  // The fixture's container outlives the context, which is destroyed at the end of this body, so
  // the pointer must be dropped first.
  box.watch(nullptr);
}

// ---- DocBuilder -------------------------------------------------------------

TEST(DocBuilderSupport, LaysOutTablesWhereTheHeaderSaysWithTrueFcs) {
  DocBuilder doc(Variant::fe04);
  doc.text(std::string(300, 'x'))
      .charPage({Run::none(256), Run::props(300, {0, 0x18, 0, 0, 0x14})})
      .charPage({Run::props(400, {0x01, 0x01})})
      .paraPage({Run::codes(256, {0x15, 0xF0, 0x00})})
      .font(0, "Times New Roman");
  std::vector<uint8_t> b = doc.build();
  DocPlacement at = doc.placement();

  EXPECT_EQ(u16At(b, 0), 0xFE04u);
  EXPECT_EQ(u32At(b, 42), b.size());
  EXPECT_EQ(u32At(b, 38) - 1 - u32At(b, 34), 300u);
  ASSERT_EQ(at.charPages.size(), 2u);
  // The text runs from 256 to 556, and the next multiple of 128 is 640.
  EXPECT_EQ(at.charPages[0], 640u) << "first 128 boundary after the text";
  // Two character pages of 128 bytes come first: 640 + 256 = 896.
  EXPECT_EQ(at.paraPages[0], 896u);

  // Character bin table: fcs 256, 400, 556, then pages 5 and 6.
  uint32_t bin = u32At(b, 46);
  // Three 4-byte fcs and two 2-byte page numbers: 12 + 4 = 16.
  EXPECT_EQ(u16At(b, 50), 16u);
  EXPECT_EQ(u32At(b, bin), 256u);
  EXPECT_EQ(u32At(b, bin + 4), 400u);
  EXPECT_EQ(u32At(b, bin + 8), 556u);
  // A page number is the file offset divided by 128: 640 / 128 = 5.
  EXPECT_EQ(u16At(b, bin + 12), 5u);
  EXPECT_EQ(u16At(b, bin + 14), 6u);

  // First page: two runs, the first without a record, the second's record
  // inside the page and below byte 127.
  uint32_t page = at.charPages[0];
  EXPECT_EQ(b[page + 127], 2);
  EXPECT_EQ(u32At(b, page + 4), 300u);
  EXPECT_EQ(u32At(b, page + 8), 400u) << "end fc is the next page's first";
  // Two runs need three fcs, 12 bytes, so the offset bytes sit at 12 and 13. An offset of 0 means
  // the run has no record.
  EXPECT_EQ(b[page + 12], 0);
  uint8_t record = b[page + 13];
  // The fcs and offset bytes fill 0 to 13, so a record placed lower would overwrite them.
  EXPECT_GE(record, 14);
  // The leading 5 is the record's length and does not count itself.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + page + record,
                                 b.begin() + page + record + 6),
            (std::vector<uint8_t>{0x05, 0, 0x18, 0, 0, 0x14}));

  // Paragraph record: length 3 + codes, three zero bytes, the codes.
  uint32_t para = at.paraPages[0];
  // One run has two fcs, 8 bytes, which puts its offset byte at 8.
  uint8_t precord = b[para + 4 + 4 + 0];
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + para + precord,
                                 b.begin() + para + precord + 7),
            (std::vector<uint8_t>{6, 0, 0, 0, 0x15, 0xF0, 0x00}));

  uint32_t fonts = u32At(b, 94);
  // Three bytes ahead of the name plus its 15 letters make 18.
  EXPECT_EQ(u16At(b, 98), 18u);
  EXPECT_EQ(std::string(b.begin() + fonts + 3, b.begin() + fonts + 18),
            "Times New Roman");
  EXPECT_EQ(u16At(b, 100), 1440u) << "the real files' layout record";
  EXPECT_EQ(u32At(b, 26), 0xFFFFFFFFu);
}

TEST(DocBuilderSupport, Fe06EndRecordLayoutBlockAndObjects) {
  DocBuilder doc(Variant::fe06);
  doc.text("\r\n\r\nbody\r")
      .headerInText(256, 258)
      .pageLayout({{10, 20, 30, 40, 50, 60}, 0, 0x0100})
      .object(ObjectSpec::inMn0(3, 0xFFFF, 0, {1, 2, 3}))
      .object(ObjectSpec::own(7, 0, 0, {0, 1, 2}));
  std::vector<uint8_t> b = doc.build();

  // The end record is the last 16 bytes of the block whose offset is at 170 and whose length is at
  // 174.
  uint32_t end = u32At(b, 170) + u16At(b, 174) - 16;
  // The header text given as 256 to 258 is 2 characters long.
  EXPECT_EQ(u32At(b, end), 2u);
  EXPECT_EQ(u32At(b, end + 4), DocBuilder::kAbsentEnd);
  EXPECT_EQ(u32At(b, 26), 256u);

  EXPECT_EQ(u16At(b, 156), 1u);
  uint32_t block = u32At(b, 160);
  EXPECT_EQ(u16At(b, 158), 80u);
  EXPECT_EQ(u32At(b, block + 20), 60u);
  EXPECT_EQ(u32At(b, block + 72), 0x0100u);

  uint32_t table = u32At(b, 128);
  EXPECT_EQ(u16At(b, 132), 4u + 40u * 2u);
  // Skips 4 bytes and one 4-byte entry for each of the two objects; the 36-byte records follow,
  // which also adds up to the 84 bytes above.
  uint32_t r0 = table + 12;
  EXPECT_EQ(u16At(b, r0), 3u);
  EXPECT_EQ(u16At(b, r0 + 10), 0xFFFFu);
  EXPECT_EQ(u32At(b, r0 + 14), 11u) << "kind 3 counts its 8-byte prefix";
  // Past the 8-byte prefix comes the first byte of the object's own data.
  EXPECT_EQ(b[u32At(b, r0 + 18) + 8], 1);
  uint32_t r1 = r0 + 36;
  EXPECT_EQ(b[u32At(b, r1 + 18) + 2], 7) << "stream number at data + 2";
  ASSERT_EQ(doc.ownStreams().size(), 1u);
  EXPECT_EQ(doc.ownStreams()[0].first, "VuruzudObject7");
}

TEST(DocBuilderSupport, RawBytesAndOverridesComeLast) {
  DocBuilder doc;
  doc.text("ab\r");
  uint32_t page = doc.appendRaw(std::vector<uint8_t>(128, 0xCC), 128);
  EXPECT_EQ(page % 128, 0u);
  // Appending raw bytes fixes the layout, since their offset has already been handed out; later
  // text would move them.
  EXPECT_THROW(doc.text("changed"), std::logic_error);
  // Offset 46 normally holds the place of the character bin table; here it is pointed at the raw
  // page instead.
  doc.setU16(0, 0x1234).setU32(46, page);
  std::vector<uint8_t> b = doc.build();
  EXPECT_EQ(u16At(b, 0), 0x1234u);
  EXPECT_EQ(u32At(b, 46), page);
  EXPECT_EQ(b[page], 0xCC);
  // Nothing is written behind the raw page, so it ends the file.
  EXPECT_EQ(b.size(), page + 128u);
}

}  // namespace
}  // namespace msw::test
