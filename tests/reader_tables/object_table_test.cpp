// The object table: records and slots, kind-specific values, stream names,
// and TK_OBJECT as the text loop writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_format/format_fixtures.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

// A raw table of `length` bytes whose records (as many as fit) all have
// `kind`.
std::vector<uint8_t> tableOf(uint32_t length, uint16_t kind) {
  std::vector<uint8_t> table(length, 0);
  // The table is n + 1 offsets of 4 bytes followed by n records of 36, so length = 4 + 40n. 83
  // therefore gives 1 record and 84 gives 2. Lengths below 44 are handled first, because length -
  // 4 is unsigned and would wrap for a length under 4.
  const uint32_t n = length < 44 ? 0 : (length - 4) / 40;
  for (uint32_t r = 0; r < n; ++r) {
    // Records start right behind the offsets, which stay zero here. With n = 2 they lie at 12 and
    // 48, and the second ends at 84, the table's full length.
    const uint32_t at = 4 * (n + 1) + 36 * r;
    table[at] = static_cast<uint8_t>(kind);
    table[at + 10] = static_cast<uint8_t>(r);  // value 1 = record number
    table[at + 11] = static_cast<uint8_t>(r >> 8);
  }
  return table;
}

ObjectSpec objectOf(uint16_t kind, uint16_t value1 = 0, uint16_t value2 = 0) {
  ObjectSpec object;
  object.kind = kind;
  object.value1 = value1;
  object.value2 = value2;
  return object;
}

// Writes TK_OBJECT for the next index and steps on, as the text loop does.
std::string nextObject(ReaderContext& ctx, int32_t* result = nullptr) {
  int32_t r = 0;
  const std::string out =
      emitted(ctx, [&r](ReaderContext& c) { r = emitObject(c); });
  // The index moves only on success, so a refused call leaves it where it was and can be repeated
  // with the same outcome.
  if (r == 1) ++ctx.objects.nextObjectIndex;
  if (result != nullptr) *result = r;
  return out;
}

TEST(ObjectTable, RecordCountComesFromTheLength) {
  // The lengths sit on both sides of each step: 43 is one byte short of a first record, 83 one
  // byte short of a second. 910 records are accepted, while 911 make init itself return 0.
  struct Case {
    uint32_t length;
    int32_t result, count;
  } cases[] = {{4, 1, 0},           {43, 1, 0}, {44, 1, 1},
               {83, 1, 1},          {84, 1, 2}, {4 + 40 * 910, 1, 910},
               {4 + 40 * 911, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ReaderHarness h(
        DocBuilder().text("a\r").rawObjectTable(tableOf(c.length, 1)));
    EXPECT_EQ(h.init(), c.result);
    const ObjectState& o = h.context().objects;
    EXPECT_EQ(o.objectCount, c.count);
    // The table pointer is null exactly when the count is 0, both for a table too short for a
    // record and for a refused one.
    EXPECT_EQ(o.objectTable == nullptr, c.count == 0);
    if (c.count > 0) {
      EXPECT_EQ(o.objectTable[c.count - 1].kind, 1);
      EXPECT_EQ(o.objectTable[c.count - 1].objectValue1,
                static_cast<uint32_t>(c.count - 1));
    }
    // The context is freed after a refused init as well, so whatever init had taken by then must
    // also be given back.
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
  }
}

// The kind 5 record is passed over and the kind 4 record behind it moves up into slot 1. The count
// still covers all three records of the file, which leaves slot 2 empty with kind 0.
TEST(ObjectTable, SkippedRecordsLeaveEmptySlotsAtTheEnd) {
  ObjectSpec inStream = objectOf(1, 5, 7);
  inStream.data = {1, 2, 3, 4};
  ObjectSpec ownStream = objectOf(4, 0xFFFF, 3);
  ownStream.streamNumber = 7;
  DocBuilder doc;
  doc.text("a\r").object(inStream).object(objectOf(5, 8, 9)).object(ownStream);
  // Placement numbers the data by file record, not by slot: slot 1 is compared with objectData[2]
  // below.
  const DocPlacement at = doc.placement();
  ReaderHarness h(doc);
  ASSERT_EQ(h.init(), 1);
  ReaderContext& ctx = h.context();
  ASSERT_EQ(ctx.objects.objectCount, 3);
  EXPECT_EQ(ctx.objects.nextObjectIndex, 0);

  const ObjectEntry& first = ctx.objects.objectTable[0];
  EXPECT_EQ(first.kind, 1);
  EXPECT_EQ(first.ownStream, 0);
  EXPECT_EQ(first.dataOffset, at.objectData[0]);
  EXPECT_EQ(first.dataSize, 4);
  EXPECT_EQ(first.isOpen, 0);
  EXPECT_STREQ(first.streamName, "");

  const ObjectEntry& second = ctx.objects.objectTable[1];
  EXPECT_EQ(second.kind, 4);
  EXPECT_EQ(second.ownStream, 1);
  EXPECT_EQ(second.dataOffset, at.objectData[2]);
  EXPECT_EQ(second.streamNumber, 7);
  EXPECT_STREQ(second.streamName, "VuruzudObject7");

  EXPECT_EQ(ctx.objects.objectTable[2].kind, 0);

  EXPECT_EQ(nextObject(ctx), "OBJECT \"0\" 5 7 2 0\n");
  // The u16 values are sent zero-extended.
  EXPECT_EQ(nextObject(ctx), "OBJECT \"1\" 65535 3 2 0\n");
  // The empty slot is still inside the count, so it is sent as an object with zero values instead
  // of ending the sequence.
  EXPECT_EQ(nextObject(ctx), "OBJECT \"2\" 0 0 2 0\n");
  // Starts at 1 so that the 0 expected below must come from the call.
  int32_t result = 1;
  EXPECT_EQ(nextObject(ctx, &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ctx.objects.nextObjectIndex, 3);
}

// Kind 3 data begins 8 bytes into the stored block: offset 600 becomes 608 and size 500 becomes
// 492, so both end at 1100.
TEST(ObjectTable, KindThreeSkipsItsPrefix) {
  ObjectSpec prefixed = objectOf(3);
  prefixed.sizeOverride = 500;
  prefixed.offsetOverride = 600;
  ReaderHarness h(DocBuilder().text("a\r").object(prefixed));
  ASSERT_EQ(h.init(), 1);
  const ObjectEntry& entry = h.context().objects.objectTable[0];
  EXPECT_EQ(entry.dataOffset, 608u);
  EXPECT_EQ(entry.dataSize, 492);
  EXPECT_EQ(entry.ownStream, 0);
}

TEST(ObjectTable, OwnStreamNamesCarryTheStreamNumber) {
  struct Case {
    uint8_t number;
    const char* name;
  } cases[] = {{0, "VuruzudObject0"},
               {7, "VuruzudObject7"},
               {42, "VuruzudObject42"},
               {255, "VuruzudObject255"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectSpec object = objectOf(4);
    object.streamNumber = c.number;
    DocBuilder doc;
    doc.text("a\r").object(object);
    const uint32_t data = doc.placement().objectData[0];
    ReaderHarness h(doc);
    ASSERT_EQ(h.init(), 1);
    EXPECT_STREQ(h.context().objects.objectTable[0].streamName, c.name);
    const auto seeks = h.container().callsOf(ContainerOp::seek);
    ASSERT_FALSE(seeks.empty());
    // The document holds a single object, so init's last seek is the one for its stream number, 2
    // bytes into the object's data.
    EXPECT_EQ(seeks.back().a, data + 2);
  }
}

TEST(ObjectTable, UnreadableStreamNumberRefusesTheDocument) {
  // The first offset is merely far beyond this small document. The other two also strain signed
  // arithmetic: 0x7FFFFFFE + 2 is 0x80000000, and 0xFFFFFFF0 is negative as an int32.
  for (uint32_t offset : {0x00FFFFF0u, 0x7FFFFFFEu, 0xFFFFFFF0u}) {
    SCOPED_TRACE(offset);
    ObjectSpec object = objectOf(4);
    object.streamNumber = 1;
    object.offsetOverride = offset;
    ReaderHarness h(DocBuilder().text("a\r").object(object));
    EXPECT_EQ(h.init(), 0);
    h.freeContext();
    EXPECT_TRUE(h.host().balanced()) << h.host().report();
  }
}

TEST(ObjectTable, TokenBytes) {
  // Thirteen records make index 12 valid, which the second half needs for a name of two digits.
  ReaderHarness h(
      DocBuilder().text("a\r").rawObjectTable(tableOf(4 + 40 * 13, 1)));
  ASSERT_EQ(h.init(), 1);
  ReaderContext& ctx = h.context();
  ctx.objects.objectTable[0].objectValue1 = 5;
  ctx.objects.objectTable[0].objectValue2 = 7;
  // The 0xCC fill makes a skipped byte visible: a zero expected in the token has to be written,
  // not left over.
  std::vector<uint8_t> buffer(64, 0xCC);
  setOutput(ctx, buffer.data());
  ASSERT_EQ(emitObject(ctx), 1);
  // The token is its code, the index as text with a terminating 0, then four little-endian 32-bit
  // values: 5, 7, 2 and 0. That makes 3 + 16 = 19 bytes.
  EXPECT_EQ(
      std::vector<uint8_t>(buffer.begin(),
                           buffer.begin() + bytesWritten(ctx, buffer.data())),
      bytesOf({0x14, 0x30, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
               0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

  ctx.objects.nextObjectIndex = 12;
  setOutput(ctx, buffer.data());
  ASSERT_EQ(emitObject(ctx), 1);
  // The longer name moves the values back by one byte, to 20 in all. Value 1 is 12 because tableOf
  // stores the record number there.
  EXPECT_EQ(
      std::vector<uint8_t>(buffer.begin(),
                           buffer.begin() + bytesWritten(ctx, buffer.data())),
      bytesOf({0x14, '1', '2', 0x00, 12, 0, 0, 0, 0, 0,
               0,    0,   2,   0,    0,  0, 0, 0, 0, 0}));
}

TEST(ObjectTable, NoTableNoObjects) {
  ReaderHarness h(DocBuilder().text("a\r"));
  ASSERT_EQ(h.init(), 1);
  int32_t result = 1;
  EXPECT_EQ(nextObject(h.context(), &result), "");
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace msw::test
