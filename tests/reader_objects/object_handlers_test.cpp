// The object-stream handlers on entries set up directly in the context: data
// inside "MN0" read through the shared document handle, data in a stream of
// its own read through the one objectHandle, and every way either can fail.
#include "objects/object_handlers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "interface/host_io.h"
#include "support/memory_container.h"
#include "support/reader_harness.h"

namespace msw::test {
namespace {

// Calls the five object handlers on a context wired by hand, without running init: ObjectDoc opens
// an in-memory container, selects "MN0", saves its state word and installs an object table. A
// HostStream only carries a name, which selects the entry, and the context; position and open flag
// live in the entry. Objects inside "MN0" share the document handle h1, while an own-stream object
// gets a duplicate, h2, kept in objectHandle. The container logs its calls as text, so tests
// compare their exact order, and the last tests overwrite ioStateWord to see which saved word a
// handler puts back.
constexpr uint32_t kMn0Bytes = 1200;
constexpr uint32_t kOwnBytes = 900;

// This pattern and the next step by different amounts, so bytes taken from the wrong stream do not
// compare equal to the expected run.
uint8_t mn0Byte(uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); }
uint8_t ownByte(uint32_t i) { return static_cast<uint8_t>(i * 5 + 1); }

std::vector<uint8_t> ownStream(uint32_t size, uint32_t startValue) {
  std::vector<uint8_t> s(size);
  for (uint32_t i = 0; i < size; ++i) s[i] = ownByte(i);
  // Writes the start value little-endian at offset 8; 100 becomes 64 00 00 00 in hex. The size
  // check lets a 10-byte stream take just the two bytes that fit.
  for (uint32_t k = 0; k < 4 && 8 + k < size; ++k) {
    s[8 + k] = static_cast<uint8_t>(startValue >> (8 * k));
  }
  return s;
}

// Gives only the offset and size within "MN0"; the start, length and remaining fields stay zero
// until objectOpen works them out.
ObjectEntry inDocument(uint32_t offset, int32_t size) {
  ObjectEntry e{};
  e.kind = 1;
  e.dataOffset = offset;
  e.dataSize = size;
  return e;
}

ObjectEntry ownStreamEntry(int number) {
  ObjectEntry e{};
  e.kind = 4;
  e.ownStream = 1;
  e.streamNumber = static_cast<uint8_t>(number);
  // The name must match a stream added to the container, or the open finds nothing; the size limit
  // keeps the text inside the entry.
  std::snprintf(e.streamName, sizeof e.streamName, "VuruzudObject%d", number);
  return e;
}

// Entry 0: 300 bytes at 700 of "MN0". Entry 1: "VuruzudObject7", 900 bytes
// with a data start of 100 + 36. Entry 2: 50 bytes at 100 of "MN0". Entry 3:
// "VuruzudObject8", another own stream of the same shape.
struct ObjectDoc {
  ObjectDoc()
      : ObjectDoc({inDocument(700, 300), ownStreamEntry(7), inDocument(100, 50),
                   ownStreamEntry(8)}) {}

  // An empty list installs no table at all, which is how the refusal test gets a context without
  // objects.
  explicit ObjectDoc(const std::vector<ObjectEntry>& entries) {
    std::vector<uint8_t> mn0(kMn0Bytes);
    for (uint32_t i = 0; i < kMn0Bytes; ++i) mn0[i] = mn0Byte(i);
    box().addStream("MN0", mn0);
    box().addStream("VuruzudObject7", ownStream(kOwnBytes, 100));
    box().addStream("VuruzudObject8", ownStream(kOwnBytes, 100));
    // Must come before the container is opened, so that the calls below leave a word in the
    // context to be saved.
    box().stampIoState(true);
    ReaderContext& c = ctx();
    c.head.documentHandle =
        c.head.containerIo.open(box().source(), &h.host().services()->memory);
    c.head.containerIo.openStream(c.head.documentHandle, "MN0");
    // Taken after "MN0" is selected and before an object is opened, so this is the document
    // handle's word; handlers copy it back after object work.
    c.head.savedDocumentIoState = c.head.ioStateWord;
    c.doc.initRun = c.doc.opened = 1;
    if (!entries.empty()) {
      auto* table = static_cast<ObjectEntry*>(hostAlloc(
          c, static_cast<uint32_t>(entries.size() * sizeof(ObjectEntry))));
      for (size_t i = 0; i < entries.size(); ++i) table[i] = entries[i];
      c.objects.objectTable = table;
      c.objects.objectCount = static_cast<int32_t>(entries.size());
    }
    // Drops the setup calls, so a test's log starts with its first handler. Handle numbers are not
    // reset: the document stays h1 and the first duplicate is h2.
    box().clearCalls();
  }

  ReaderContext& ctx() { return h.context(); }
  MemoryContainer& box() { return h.container(); }
  ObjectEntry& entry(int i) { return ctx().objects.objectTable[i]; }

  HostStream stream(const char* name) {
    HostStream s{};
    s.name = name;
    s.context = h.ctx();
    return s;
  }

  // Reads `count` bytes of the object `name` and returns what came back.
  std::vector<uint8_t> read(const char* name, int32_t count,
                            int32_t* result = nullptr) {
    // A fresh HostStream each time still continues where the last read or seek stopped, because
    // the position is kept in the entry.
    HostStream s = stream(name);
    // A negative count gets an empty buffer but is passed to the handler as it is.
    std::vector<uint8_t> buffer(static_cast<size_t>(count > 0 ? count : 0));
    const int32_t got = objectRead(&s, buffer.data(), count);
    if (result != nullptr) *result = got;
    // A failed read and a read at the end both come back empty; a caller that must tell -1 from 0
    // passes `result`.
    buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buffer;
  }

  ReaderHarness h;
};

// `from` counts from the start of the stream, not of the object: the first byte of own-stream
// object "1" is at 136.
std::vector<uint8_t> expectedBytes(uint8_t (*pattern)(uint32_t), uint32_t from,
                                   uint32_t count) {
  std::vector<uint8_t> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i] = pattern(from + i);
  return v;
}

// The HostStream ends with this call, yet the object stays open, since opening is recorded in the
// entry.
int32_t openName(ObjectDoc& doc, const char* name) {
  HostStream s = doc.stream(name);
  return objectOpen(&s);
}

struct NameCase {
  const char* name;
  int entry;  // the entry that opens, or -1 for a refusal
};

// Leading blanks and a sign are accepted and digits are read up to the first other character, so
// "2abc" is 2. No digits at all means 0, which is why "" and "abc" open entry 0. A negative
// number, or one not below the entry count, is refused.
TEST(ObjectNames, NameSelectsEntryByItsDecimalNumber) {
  const NameCase cases[] = {
      {"2", 2},
      {"  \t2", 2},
      {"2abc", 2},
      {"+2", 2},
      {"-0", 0},
      {"", 0},
      {"abc", 0},
      {"-1", -1},
      {"4", -1},
      {"2147483647", -1},
      {"4294967298", -1},  // 2^32 + 2: must not wrap to entry 2
      {"99999999999999999999999", -1},
      {"-2147483648", -1},
      {nullptr, -1},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    // Four entries inside "MN0", so no open makes a container call.
    ObjectDoc doc({inDocument(0, 10), inDocument(10, 10), inDocument(20, 10),
                   inDocument(30, 10)});
    EXPECT_EQ(openName(doc, c.name), c.entry >= 0 ? 1 : 0);
    // Looks at all four entries, so a name that opened the wrong one, or a refusal that opened one
    // anyway, is caught.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(doc.entry(i).isOpen, i == c.entry ? 1 : 0) << "entry " << i;
    }
    EXPECT_EQ(doc.box().callsText(), "");
  }
}

TEST(ObjectNames, EveryHandlerRefusesWithoutContextOrTable) {
  // The empty vector is spelled out because a default ObjectDoc comes with four entries.
  ObjectDoc noTable(std::vector<ObjectEntry>{});
  HostStream s = noTable.stream("0");
  uint8_t byte = 0;
  EXPECT_EQ(objectOpen(&s), 0);
  EXPECT_EQ(objectRead(&s, &byte, 1), 0);
  EXPECT_EQ(objectSeek(&s, 0, 0), 0);
  // Tell answers -1 where the others answer 0, since 0 is a valid position.
  EXPECT_EQ(objectTell(&s), -1);
  EXPECT_EQ(objectClose(&s), 0);
  EXPECT_EQ(noTable.box().callsText(), "");

  HostStream orphan{};
  orphan.name = "0";
  EXPECT_EQ(objectOpen(&orphan), 0);
  EXPECT_EQ(objectRead(&orphan, &byte, 1), 0);
  EXPECT_EQ(objectSeek(&orphan, 0, 0), 0);
  EXPECT_EQ(objectTell(&orphan), -1);
  // Closing without a context counts as success, unlike closing with a context that has no table,
  // which returns 0 above.
  EXPECT_EQ(objectClose(&orphan), 1);
}

TEST(ObjectInDocument, WindowOfTheDocumentHandle) {
  ObjectDoc doc;
  HostStream s = doc.stream("0");
  ASSERT_EQ(objectOpen(&s), 1);
  // The document handle is already open, so opening only fills in the entry.
  EXPECT_EQ(doc.box().callsText(), "");
  const ObjectEntry& e = doc.entry(0);
  EXPECT_EQ(e.dataStart, 700);
  EXPECT_EQ(e.dataLength, 300);
  EXPECT_EQ(e.dataRemaining, 300);

  // Never past the object's end, and the handle is put back first.
  EXPECT_EQ(doc.read("0", 900), expectedBytes(mn0Byte, 700, 300));
  EXPECT_EQ(doc.box().callsText(),
            "seek h1 700 0 -> 700\ntell h1 -> 700\nread h1 300 -> 300\n"
            "tell h1 -> 1000\n");
  EXPECT_EQ(e.dataPosition, 300);
  EXPECT_EQ(e.dataRemaining, 0);

  doc.box().clearCalls();
  // Starts at a value the handler is not expected to return, so the 0 below must come from the
  // call.
  int32_t got = -5;
  // At the object's end the handler still makes a container read, of zero bytes, rather than
  // returning early.
  EXPECT_TRUE(doc.read("0", 10, &got).empty());
  EXPECT_EQ(got, 0);
  EXPECT_EQ(doc.box().callsOf(ContainerOp::read).at(0).text(),
            "read h1 0 -> 0");

  EXPECT_EQ(objectSeek(&s, 10, MSW_SEEK_SET), 1);
  EXPECT_EQ(objectTell(&s), 10);
  EXPECT_EQ(objectSeek(&s, 5, MSW_SEEK_CUR), 1);
  EXPECT_EQ(objectTell(&s), 15);
  // 700 + 15 = 715: the read goes on from the position left by the two seeks.
  EXPECT_EQ(doc.read("0", 4), expectedBytes(mn0Byte, 715, 4));
  // The end of "MN0", not of the object: 1100 is 400 into the object.
  EXPECT_EQ(objectSeek(&s, -100, MSW_SEEK_END), 1);
  EXPECT_EQ(objectTell(&s), 400);
  // 300 - 400 = -100. The position may lie beyond the object, and the next read must turn the
  // negative remainder into a count of 0.
  EXPECT_EQ(e.dataRemaining, -100);
  doc.box().clearCalls();
  EXPECT_TRUE(doc.read("0", 10).empty());
  EXPECT_EQ(doc.box().callsOf(ContainerOp::read).at(0).text(),
            "read h1 0 -> 0");

  doc.box().clearCalls();
  // 3 is not one of the three origins, and it is refused before the container is called.
  EXPECT_EQ(objectSeek(&s, 0, 3), 0);
  EXPECT_EQ(doc.box().callsText(), "");

  // Several objects inside "MN0" can be open at once, each read from its own
  // position; reopening starts afresh.
  ASSERT_EQ(objectSeek(&s, 20, MSW_SEEK_SET), 1);
  ASSERT_EQ(openName(doc, "2"), 1);
  // Objects "2" and "0" take turns on one handle. Each read first seeks to its own place, 100,
  // then 720, then 105, so neither disturbs the other.
  EXPECT_EQ(doc.read("2", 5), expectedBytes(mn0Byte, 100, 5));
  EXPECT_EQ(doc.read("0", 5), expectedBytes(mn0Byte, 720, 5));
  EXPECT_EQ(doc.read("2", 5), expectedBytes(mn0Byte, 105, 5));
  // Opening an open object inside "MN0" is allowed and sets its position from 25 back to 0.
  ASSERT_EQ(openName(doc, "0"), 1);
  EXPECT_EQ(doc.read("0", 5), expectedBytes(mn0Byte, 700, 5));

  doc.box().clearCalls();
  // A stray word shows that close puts the document's word back even though it makes no container
  // call.
  doc.ctx().head.ioStateWord = 0x1234;
  EXPECT_EQ(objectClose(&s), 1);
  EXPECT_EQ(doc.box().callsText(), "");
  EXPECT_EQ(doc.ctx().head.ioStateWord, doc.ctx().head.savedDocumentIoState);
  EXPECT_EQ(e.isOpen, 0);
  // The first close cleared the open flag, so a second one is refused.
  EXPECT_EQ(objectClose(&s), 0);
}

TEST(ObjectOwnStream, StreamLessItsPrefix) {
  ObjectDoc doc;
  HostStream s = doc.stream("1");
  // The open duplicates the document handle, selects the object's stream on the duplicate, reads
  // 12 bytes to reach the u32 at offset 8, and seeks to the data at 100 + 36 = 136. That leaves
  // 900 - 136 = 764 bytes of object.
  ASSERT_EQ(objectOpen(&s), 1);
  EXPECT_EQ(doc.box().callsText(),
            "duplicate h1 -> h2\nopenObjectStream h2 VuruzudObject7 2 -> 900\n"
            "read h2 12 -> 12\nseek h2 136 0 -> 136\n");
  const ObjectEntry& e = doc.entry(1);
  EXPECT_EQ(e.dataSize, 900);
  EXPECT_EQ(e.dataStart, 136);
  EXPECT_EQ(e.dataLength, 764);
  EXPECT_EQ(doc.box().handleNumber(doc.ctx().head.objectHandle), 2u);

  EXPECT_EQ(doc.read("1", 8), expectedBytes(ownByte, 136, 8));
  doc.box().clearCalls();
  // Position 10 is 136 + 10 = 146 in the stream; the tell after the seek supplies the position
  // that is stored.
  EXPECT_EQ(objectSeek(&s, 10, MSW_SEEK_SET), 1);
  EXPECT_EQ(doc.box().callsText(), "seek h2 146 0 -> 146\ntell h2 -> 146\n");
  EXPECT_EQ(objectTell(&s), 10);
  // 10 + 2 is position 12, stream offset 148; reading 3 bytes then ends at 15.
  EXPECT_EQ(objectSeek(&s, 2, MSW_SEEK_CUR), 1);
  EXPECT_EQ(doc.read("1", 3), expectedBytes(ownByte, 148, 3));
  EXPECT_EQ(objectTell(&s), 15);
  // The end is that of the stream, 900, so -4 lands on 896 and a request for 100 bytes gets 4.
  EXPECT_EQ(objectSeek(&s, -4, MSW_SEEK_END), 1);
  EXPECT_EQ(doc.read("1", 100), expectedBytes(ownByte, 896, 4));
  EXPECT_EQ(e.dataRemaining, 0);
  EXPECT_EQ(objectSeek(&s, 0, 3), 0);
  // An offset that would carry the position past 32 bits is not sent.
  doc.box().clearCalls();
  // 136 + 2147483647 is 2147483783, more than a signed 32-bit offset can hold.
  EXPECT_EQ(objectSeek(&s, INT32_MAX, MSW_SEEK_SET), 0);
  EXPECT_EQ(doc.box().callsText(), "");

  // The stream is closed first, then the duplicate it was selected on; the other order would leave
  // no handle to close the stream with.
  EXPECT_EQ(objectClose(&s), 1);
  EXPECT_EQ(doc.box().callsText(),
            "closeStream h2 VuruzudObject7 -> 1\ncloseDuplicate h2 -> 1\n");
  EXPECT_EQ(doc.ctx().head.objectHandle, nullptr);
  EXPECT_EQ(doc.box().openDuplicates(), 0u);
  EXPECT_EQ(e.isOpen, 0);
}

TEST(ObjectOwnStream, OneHandleForOneOpenObject) {
  ObjectDoc doc;
  ASSERT_EQ(openName(doc, "1"), 1);
  ContainerHandle held = doc.ctx().head.objectHandle;
  doc.box().clearCalls();
  // The context has room for one own-stream handle. Both refusals come before a duplicate is made,
  // so the held handle is neither replaced nor leaked.
  EXPECT_EQ(openName(doc, "3"), 0);  // another own-stream object
  EXPECT_EQ(openName(doc, "1"), 0);  // the same one again
  EXPECT_EQ(doc.box().callsText(), "");
  EXPECT_EQ(doc.ctx().head.objectHandle, held);
  EXPECT_EQ(doc.entry(1).isOpen, 1);
  EXPECT_EQ(doc.entry(3).isOpen, 0);
  // Objects inside "MN0" are not held back.
  EXPECT_EQ(openName(doc, "0"), 1);
  EXPECT_EQ(doc.read("1", 4), expectedBytes(ownByte, 136, 4));

  HostStream first = doc.stream("1");
  // Closing empties objectHandle, and that is what lets entry 3 open next.
  ASSERT_EQ(objectClose(&first), 1);
  ASSERT_EQ(openName(doc, "3"), 1);
  EXPECT_EQ(doc.read("3", 4), expectedBytes(ownByte, 136, 4));
  // One duplicate, not two: the first was given back when its object was closed.
  EXPECT_EQ(doc.box().openDuplicates(), 1u);
}

// `calls` is the complete log expected, so an extra or missing cleanup call fails the case. The
// inject functions capture nothing, which lets them be plain function pointers.
struct OpenFault {
  const char* name;
  std::vector<uint8_t> stream;  // "VuruzudObject7"; empty = none
  void (*inject)(MemoryContainer&);
  std::string calls;
};

// Whatever step fails, the duplicate is closed if one was made. A start value of 865 gives 865 +
// 36 = 901, past the 900 bytes. 0xFFFFFFF0 + 36 would wrap to 20 in 32 bits and look valid, so the
// sum must be checked without wrapping.
TEST(ObjectOwnStream, FailedOpenGivesTheDuplicateBack) {
  const std::string opened =
      "duplicate h1 -> h2\nopenObjectStream h2 VuruzudObject7 2 -> 900\n";
  const OpenFault cases[] = {
      {"duplicate_fails", ownStream(kOwnBytes, 100),
       [](MemoryContainer& c) { c.failCall(ContainerOp::duplicate, 1); },
       "duplicate h1 -> null (injected)\n"},
      {"no_such_stream",
       {},
       [](MemoryContainer&) {},
       "duplicate h1 -> h2\nopenObjectStream h2 VuruzudObject7 2 -> 0\n"
       "closeDuplicate h2 -> 1\n"},
      {"prefix_read_short", ownStream(kOwnBytes, 100),
       [](MemoryContainer& c) { c.shortRead(1, 11); },
       opened + "read h2 12 -> 11 (injected)\ncloseDuplicate h2 -> 1\n"},
      {"stream_shorter_than_prefix", ownStream(10, 0), [](MemoryContainer&) {},
       "duplicate h1 -> h2\nopenObjectStream h2 VuruzudObject7 2 -> 10\n"
       "read h2 12 -> 10\ncloseDuplicate h2 -> 1\n"},
      {"data_start_past_the_end", ownStream(kOwnBytes, 865),
       [](MemoryContainer&) {},
       opened + "read h2 12 -> 12\ncloseDuplicate h2 -> 1\n"},
      {"data_start_past_32_bits", ownStream(kOwnBytes, 0xFFFFFFF0u),
       [](MemoryContainer&) {},
       opened + "read h2 12 -> 12\ncloseDuplicate h2 -> 1\n"},
      {"seek_fails", ownStream(kOwnBytes, 100),
       [](MemoryContainer& c) { c.failCall(ContainerOp::seek, 1); },
       opened + "read h2 12 -> 12\nseek h2 136 0 -> -1 (injected)\n"
                "closeDuplicate h2 -> 1\n"},
  };
  for (const OpenFault& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectDoc doc;
    // The fixture already added a good stream of this name; it is removed so that each case has
    // its own version or none.
    doc.box().removeStream("VuruzudObject7");
    if (!c.stream.empty()) doc.box().addStream("VuruzudObject7", c.stream);
    c.inject(doc.box());
    EXPECT_EQ(openName(doc, "1"), 0);
    EXPECT_EQ(doc.box().callsText(), c.calls);
    EXPECT_EQ(doc.entry(1).isOpen, 0);
    EXPECT_EQ(doc.ctx().head.objectHandle, nullptr);
    EXPECT_EQ(doc.box().openDuplicates(), 0u);
  }
  {
    SCOPED_TRACE("data_start_at_the_end");
    ObjectDoc doc;
    // 864 + 36 = 900 is exactly the stream's size, so the object opens with no data, where 865 is
    // refused.
    doc.box().addStream("VuruzudObject7", ownStream(kOwnBytes, 864));
    ASSERT_EQ(openName(doc, "1"), 1);
    EXPECT_EQ(doc.entry(1).dataLength, 0);
  }
}

TEST(ObjectOwnStream, FailedCloseStillReleasesTheHandle) {
  for (ContainerOp failing :
       {ContainerOp::closeStream, ContainerOp::closeDuplicate}) {
    SCOPED_TRACE(containerOpName(failing));
    ObjectDoc doc;
    HostStream s = doc.stream("1");
    ASSERT_EQ(objectOpen(&s), 1);
    doc.box().clearCalls();
    doc.box().failCall(failing, 1);
    // The 0 reports the failure only; the entry and the handle are released all the same, as the
    // checks below show.
    EXPECT_EQ(objectClose(&s), 0);
    // Both closes are made whatever the first returned.
    EXPECT_EQ(doc.box().callsOf(ContainerOp::closeStream).size(), 1u);
    EXPECT_EQ(doc.box().callsOf(ContainerOp::closeDuplicate).size(), 1u);
    EXPECT_EQ(doc.entry(1).isOpen, 0);
    EXPECT_EQ(doc.ctx().head.objectHandle, nullptr);
    EXPECT_EQ(doc.ctx().head.ioStateWord, doc.ctx().head.savedObjectIoState);
    // After a failed close the context still carries the object's word; the document's comes back
    // only when the close succeeds.
    EXPECT_NE(doc.ctx().head.ioStateWord, doc.ctx().head.savedDocumentIoState);
    // Nothing uses the released handle, and the next object can open.
    doc.box().clearCalls();
    // The null buffer is harmless, as the entry is closed and the call is refused before it
    // reaches the container.
    EXPECT_EQ(objectRead(&s, nullptr, 0), 0);
    EXPECT_EQ(objectSeek(&s, 0, MSW_SEEK_SET), 0);
    EXPECT_EQ(objectTell(&s), -1);
    EXPECT_EQ(objectClose(&s), 0);
    EXPECT_EQ(doc.box().callsText(), "");
    // Opening needs an empty objectHandle, so this shows that the failed close did not block the
    // slot.
    EXPECT_EQ(openName(doc, "3"), 1);
  }
}

TEST(ObjectHandlers, ContainerFailuresWhileOpen) {
  ObjectDoc doc;
  HostStream inMn0 = doc.stream("0");
  HostStream own = doc.stream("1");
  ASSERT_EQ(objectOpen(&inMn0), 1);
  ASSERT_EQ(objectOpen(&own), 1);
  uint8_t buffer[16];

  // Positioning the document handle fails: nothing is read.
  doc.box().clearCalls();
  doc.box().failCall(ContainerOp::seek, 1);
  // A failed seek gives 0, while a failed container read further down gives -1. The absence of a
  // read call proves that no bytes were taken from a wrong position.
  EXPECT_EQ(objectRead(&inMn0, buffer, 16), 0);
  EXPECT_EQ(doc.box().callsOf(ContainerOp::read).size(), 0u);

  // A failed read passes its -1 on; the position is still taken.
  for (HostStream* s : {&inMn0, &own}) {
    doc.box().clearCalls();
    doc.box().failCall(ContainerOp::read, 1);
    // The -1 must not be used as a byte count to move the position.
    EXPECT_EQ(objectRead(s, buffer, 16), -1);
    // A read inside "MN0" tells once after seeking and once after reading. An own-stream read has
    // its handle to itself, needs no seek first, and tells only afterwards.
    EXPECT_EQ(doc.box().callsOf(ContainerOp::tell).size(),
              s == &inMn0 ? 2u : 1u);
  }

  doc.box().failCall(ContainerOp::seek, 1);
  EXPECT_EQ(objectSeek(&own, 4, MSW_SEEK_SET), 0);
  // The failed seek left the handle where it was, at the start of the data.
  EXPECT_EQ(objectTell(&own), 0);
  doc.box().failCall(ContainerOp::tell, 1);
  EXPECT_EQ(objectTell(&own), -1);
  // A failed tell returns -1 but does not overwrite the stored position.
  EXPECT_EQ(doc.entry(1).dataPosition, 0);
}

// Names what should be in ioStateWord after the handler returns: one of the two saved words, or
// the value planted before the call.
enum class Word { object, document, untouched };

struct CopyCase {
  const char* name;
  const char* entry;  // "1": own stream, "0": inside "MN0"
  bool open;
  // objectTell and objectClose fit this signature directly; read and seek take more arguments and
  // go through the small wrappers below.
  int32_t (*call)(HostStream*);
  Word after;
};

// A count of 0 needs no buffer, yet on an open entry it takes the handler through its normal path
// to the handle.
int32_t readNothing(HostStream* s) { return objectRead(s, nullptr, 0); }
int32_t seekStart(HostStream* s) { return objectSeek(s, 0, MSW_SEEK_SET); }

// Which word each handler puts back before it works on the handle, depending
// on whether the entry is open.
TEST(ObjectIoState, CopiesPerHandler) {
  // On a closed own-stream entry, read and seek put the object's word back before they refuse, but
  // tell and close change nothing. On a closed entry inside "MN0" no handler changes the word.
  const CopyCase cases[] = {
      {"own_read_open", "1", true, readNothing, Word::object},
      {"own_read_closed", "1", false, readNothing, Word::object},
      {"own_seek_open", "1", true, seekStart, Word::object},
      {"own_seek_closed", "1", false, seekStart, Word::object},
      {"own_tell_open", "1", true, objectTell, Word::object},
      {"own_tell_closed", "1", false, objectTell, Word::untouched},
      {"own_close_closed", "1", false, objectClose, Word::untouched},
      {"own_close_open", "1", true, objectClose, Word::document},
      // Own-stream I/O may have left the object's word behind.
      {"document_read_open", "0", true, readNothing, Word::document},
      {"document_seek_open", "0", true, seekStart, Word::document},
      {"document_tell_open", "0", true, objectTell, Word::document},
      {"document_close_open", "0", true, objectClose, Word::document},
      {"document_close_closed", "0", false, objectClose, Word::untouched},
      // A closed entry inside "MN0" never reaches the handle, so it has no
      // word to put back.
      {"document_read_closed", "0", false, readNothing, Word::untouched},
      {"document_seek_closed", "0", false, seekStart, Word::untouched},
      {"document_tell_closed", "0", false, objectTell, Word::untouched},
  };
  // If this marker is still in place after the call, the handler copied no word.
  constexpr uintptr_t kForeign = 0xF0F0;
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectDoc doc;
    HostStream s = doc.stream(c.entry);
    // Object "1" is opened in the document cases as well, so that savedObjectIoState holds the
    // word of h2 and a handler that picked the wrong one would be seen.
    ASSERT_EQ(openName(doc, "1"), 1);
    // Entry "1" is open by now, and opening it again would be refused.
    if (std::string(c.entry) != "1") {
      ASSERT_EQ(objectOpen(&s), 1);
    }
    ReaderContextHead& head = doc.ctx().head;
    EXPECT_EQ(head.savedObjectIoState, MemoryContainer::ioStateFor(2));
    EXPECT_EQ(head.savedDocumentIoState, MemoryContainer::ioStateFor(1));
    if (!c.open) {
      ASSERT_EQ(objectClose(&s), 1);
    }
    // Planted only after the optional close, because a successful close writes the word itself.
    head.ioStateWord = kForeign;
    c.call(&s);
    const uintptr_t expected =
        c.after == Word::object     ? MemoryContainer::ioStateFor(2)
        : c.after == Word::document ? MemoryContainer::ioStateFor(1)
                                    : kForeign;
    EXPECT_EQ(head.ioStateWord, expected);
  }
}

// With a container that needs its state word, every object call sees the
// object's value and every later document call the document's.
TEST(ObjectIoState, ContainerSeesTheRightWordAtEveryCall) {
  ObjectDoc doc;
  doc.box().requireIoState(true);
  HostStream s = doc.stream("1");
  ASSERT_EQ(objectOpen(&s), 1);
  // Puts the context in the state a document call leaves behind, so the read must bring back the
  // object's word by itself.
  doc.ctx().head.ioStateWord = doc.ctx().head.savedDocumentIoState;
  EXPECT_EQ(doc.read("1", 4), expectedBytes(ownByte, 136, 4));
  // A 0 here and before the next two calls makes each handler restore the word instead of relying
  // on the one before it.
  doc.ctx().head.ioStateWord = 0;
  EXPECT_EQ(objectSeek(&s, 1, MSW_SEEK_SET), 1);
  doc.ctx().head.ioStateWord = 0;
  EXPECT_EQ(objectTell(&s), 1);
  doc.ctx().head.ioStateWord = 0;
  EXPECT_EQ(objectClose(&s), 1);
  EXPECT_EQ(doc.ctx().head.ioStateWord, doc.ctx().head.savedDocumentIoState);
  uint8_t byte = 0;
  // Reads offset 5 of "MN0" through the document's own path, which works only if close has put the
  // document's word back.
  EXPECT_TRUE(readAt(doc.ctx(), 5, &byte, 1));
  EXPECT_EQ(byte, mn0Byte(5));
  for (const ContainerCall& call : doc.box().calls()) {
    EXPECT_FALSE(call.injected) << call.text();
    // Selecting the stream is what gives the object its word.
    if (call.op == ContainerOp::openObjectStream) continue;
    // The word must belong to the handle the call was made on, so h1 and h2 are each held to their
    // own value.
    EXPECT_EQ(call.ioState, MemoryContainer::ioStateFor(call.handle))
        << call.text();
  }
}

}  // namespace
}  // namespace msw::test
