// The embedded-object table and TK_OBJECT. Anchors and entries are matched
// by order alone: the k-th anchor of the document names entry k.
#include "objects/object_table.h"

#include <cstring>

#include "interface/host_io.h"
#include "interface/le_read.h"
#include "interface/reader_context.h"
#include "mswreader/mn0_format.h"
#include "text/tokens.h"

namespace msw {

namespace {

// Reads the raw object table into a temporary host buffer, turns its records into an array of
// ObjectEntry, and later writes one token for each object met in the text. loadObjectTable owns
// the buffer, readObjects sizes and allocates the array, and readEntry fills one slot. emitObject
// then writes the entry at nextObjectIndex, so loading has to come first. Both halves share
// ctx.objects, which the object handlers also use: the index written as text here is the one they
// parse back from the stream name.
constexpr uint32_t kTableLeadBytes = MN0_OBJECT_LEAD_BYTES;
// A u32 in the lead plus a record.
constexpr uint32_t kRecordSlotBytes =
    MN0_OBJECT_LEAD_BYTES + MN0_OBJECT_RECORD_BYTES;
constexpr uint32_t kRecordBytes = MN0_OBJECT_RECORD_BYTES;

// Byte offsets within one record, added to the record's own position in the table.
constexpr uint32_t kRecordKind = MN0_OBJECT_KIND;
constexpr uint32_t kRecordValue1 = MN0_OBJECT_VALUE1;
constexpr uint32_t kRecordValue2 = MN0_OBJECT_VALUE2;
constexpr uint32_t kRecordSize = MN0_OBJECT_SIZE;
constexpr uint32_t kRecordOffset = MN0_OBJECT_OFFSET;

// The two kinds with handling of their own. kKindOwnStream is also the highest kind readObjects
// accepts.
enum : int32_t {
  kKindPrefixed = MN0_OBJECT_KIND_PREFIXED,
  kKindOwnStream = MN0_OBJECT_KIND_OWN_STREAM
};
constexpr uint32_t kPrefixBytes = MN0_OBJECT_PREFIX_BYTES;
constexpr uint32_t kStreamNumberAt = MN0_OBJECT_STREAM_NUMBER_AT;

constexpr char kObjectStreamPrefix[] = MN0_OBJECT_STREAM_PREFIX;

constexpr uint32_t kObjectThirdValue = MSW_OBJECT_THIRD_VALUE;
constexpr uint32_t kObjectFourthValue = MSW_OBJECT_FOURTH_VALUE;

// Writes `value` in decimal without leading zeros; returns the digit count.
// `out` has room for 10 digits.
uint32_t decimal(uint32_t value, char* out) {
  // Ten digits hold the largest 32-bit value, 4294967295.
  char reversed[10];
  uint32_t n = 0;
  // The digits come out lowest first: 305 gives "503", which the copy below turns round. Testing
  // at the end makes 0 yield one digit.
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

// Fills one zeroed slot from the record at `at`. It fails only when the stream number of an
// own-stream object cannot be read, and that ends the whole load.
int32_t readEntry(ReaderContext& ctx, Bytes table, uint32_t at,
                  ObjectEntry& entry) {
  const int32_t kind = readU16(table, at + kRecordKind);
  entry.kind = kind;
  entry.ownStream = kind == kKindOwnStream ? 1 : 0;
  entry.objectValue1 = readU16(table, at + kRecordValue1);
  entry.objectValue2 = readU16(table, at + kRecordValue2);
  uint32_t size = readU32(table, at + kRecordSize);
  entry.dataOffset = readU32(table, at + kRecordOffset);
  // The prefix is skipped here once, so the handlers see only the data behind it. A size smaller
  // than the prefix wraps and becomes a negative dataSize, which objectRead cuts to a read of 0
  // bytes.
  if (kind == kKindPrefixed) {
    size -= kPrefixBytes;
    entry.dataOffset += kPrefixBytes;
  }
  entry.dataSize = static_cast<int32_t>(size);
  // The record's offset leads to a byte in the document that numbers the stream. The dataSize set
  // above is provisional for this kind: openOwnStream replaces it with the size the container
  // reports.
  if (kind == kKindOwnStream) {
    if (!readAt(ctx, entry.dataOffset + kStreamNumberAt, &entry.streamNumber,
                1)) {
      return 0;
    }
    // The prefix goes in without its terminating zero, so the digits can follow directly. A
    // one-byte number adds at most three of them.
    const uint32_t prefix = sizeof kObjectStreamPrefix - 1;
    std::memcpy(entry.streamName, kObjectStreamPrefix, prefix);
    const uint32_t digits =
        decimal(entry.streamNumber, entry.streamName + prefix);
    entry.streamName[prefix + digits] = '\0';
  }
  return 1;
}

int32_t readObjects(ReaderContext& ctx, uint8_t* table, uint32_t length) {
  ObjectState& objects = ctx.objects;
  std::memset(table, 0, length);
  if (!readAt(ctx, ctx.doc.objectTableOffset, table, length)) return 0;

  // The table holds n + 1 u32 values and then n records, so beyond the first u32 each object costs
  // one slot. The length test keeps the subtraction from wrapping; a shorter table counts as
  // having no objects and still loads.
  const uint32_t n = length < kTableLeadBytes + kRecordSlotBytes
                         ? 0
                         : (length - kTableLeadBytes) / kRecordSlotBytes;
  if (n > static_cast<uint32_t>(kMaxObjects)) return 0;
  if (n != 0) {
    const uint32_t bytes = n * static_cast<uint32_t>(sizeof(ObjectEntry));
    objects.objectTable = static_cast<ObjectEntry*>(hostAlloc(ctx, bytes));
    if (objects.objectTable == nullptr) return 0;
    std::memset(static_cast<void*>(objects.objectTable), 0, bytes);
  }
  // The count is published only with a table behind it.
  objects.objectCount = static_cast<int32_t>(n);

  // Records of an unknown kind leave no slot: later records move up and the
  // slots at the end stay empty.
  const Bytes bytes{table, length};
  // Records start behind all n + 1 lead values: with n = 3 that is 16 bytes in.
  const uint32_t recordsAt = kTableLeadBytes * (n + 1);
  uint32_t slot = 0;
  for (uint32_t r = 0; r < n; ++r) {
    const uint32_t at = recordsAt + kRecordBytes * r;
    const uint16_t kind = readU16(bytes, at + kRecordKind);
    // With three records whose middle one has kind 0, the first fills slot 0, the third slot 1,
    // and slot 2 stays zero. objectCount remains 3.
    if (kind < 1 || kind > kKindOwnStream) continue;
    if (readEntry(ctx, bytes, at, objects.objectTable[slot]) == 0) return 0;
    ++slot;
  }
  objects.nextObjectIndex = 0;
  return 1;
}

}  // namespace

int32_t loadObjectTable(ReaderContext& ctx) {
  const uint32_t length = static_cast<uint32_t>(ctx.doc.objectTableLength);
  auto* table = static_cast<uint8_t*>(hostAlloc(ctx, length));
  if (table == nullptr) return 0;
  // The raw bytes are needed only during decoding, so the buffer is freed on success and failure
  // alike.
  const int32_t result = readObjects(ctx, table, length);
  hostFree(ctx, table);
  return result;
}

int32_t emitObject(ReaderContext& ctx) {
  const ObjectState& objects = ctx.objects;
  const int32_t i = objects.nextObjectIndex;
  // Tested before the first put, so a refusal leaves the output untouched. It also keeps a null
  // objectTable from being indexed when the count is 0.
  if (i < 0 || i >= objects.objectCount) return 0;
  const ObjectEntry& entry = objects.objectTable[i];
  char digits[10];
  const uint32_t n = decimal(static_cast<uint32_t>(i), digits);
  putU8(ctx, TK_OBJECT);
  for (uint32_t d = 0; d < n; ++d) putU8(ctx, static_cast<uint8_t>(digits[d]));
  // The zero byte ends the digits; entry 12 is written as '1', '2', 0, and the four values follow.
  putU8(ctx, 0);
  putU32(ctx, entry.objectValue1);
  putU32(ctx, entry.objectValue2);
  putU32(ctx, kObjectThirdValue);
  putU32(ctx, kObjectFourthValue);
  return 1;
}

}  // namespace msw
