// Object-stream handlers: the host reads an embedded object's data through
// these, by the decimal index that TK_OBJECT carried. Data inside "MN0" is a
// window of the document handle, which the text conversion shares, so it is
// positioned before every read; data in a stream of its own is read on the
// context's one objectHandle, less the prefix in front of it.
#include "objects/object_handlers.h"

#include <cstdint>

#include "interface/le_read.h"
#include "interface/reader_context.h"

namespace msw {
namespace {

constexpr uint32_t kPrefixReadBytes = 12;
constexpr uint32_t kPrefixStartOffset = 8;
constexpr uint32_t kPrefixBaseBytes = 36;
constexpr int32_t kObjectStreamMode = 2;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Reads the name as a decimal integer (blanks, an optional sign, digits up to
// the first other character; no digits reads as 0) and returns the index it
// names, or -1 when it is negative, too large for 32 bits or not below
// `count`.
int32_t parseIndex(const char* name, int32_t count) {
  if (name == nullptr) return -1;
  while (isBlank(*name)) ++name;
  bool negative = false;
  if (*name == '+' || *name == '-') negative = *name++ == '-';
  int64_t value = 0;
  for (; *name >= '0' && *name <= '9'; ++name) {
    value = value * 10 + (*name - '0');
    if (value > INT32_MAX) return -1;
  }
  if (negative && value != 0) return -1;
  return value < count ? static_cast<int32_t>(value) : -1;
}

// The context and entry a handler works on, or null for either.
struct Target {
  ReaderContext* ctx;
  ObjectEntry* entry;
};

Target findEntry(HostStream* stream) {
  Target t{stream != nullptr ? stream->context : nullptr, nullptr};
  // A context that is not open has no objects to offer.
  if (t.ctx == nullptr || t.ctx->doc.opened == 0) return t;
  const ObjectState& objects = t.ctx->objects;
  const int32_t index = parseIndex(stream->name, objects.objectCount);
  if (index >= 0 && objects.objectTable != nullptr) {
    t.entry = &objects.objectTable[index];
  }
  return t;
}

ContainerHandle handleOf(const ReaderContext& ctx, const ObjectEntry& e) {
  return e.ownStream != 0 ? ctx.head.objectHandle : ctx.head.documentHandle;
}

// The state word the container needs for the entry's handle. An object
// inside "MN0" takes the document's back too: own-stream I/O may have left
// the object's word behind since the last fill.
void useObjectIo(ReaderContext& ctx, const ObjectEntry& e) {
  ctx.head.ioStateWord = e.ownStream != 0 ? ctx.head.savedObjectIoState
                                          : ctx.head.savedDocumentIoState;
}

// 32-bit wrap-around without signed overflow.
int32_t difference(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) -
                              static_cast<uint32_t>(b));
}

// The tell step of objectTell for an open entry. A failed container tell
// reports -1 and leaves the position as it was.
int32_t tellEntry(ReaderContext& ctx, ObjectEntry& e) {
  useObjectIo(ctx, e);
  const int32_t pos = ctx.head.containerIo.tell(handleOf(ctx, e));
  if (pos == -1) return -1;
  e.dataPosition = difference(pos, e.dataStart);
  return e.dataPosition;
}

void updatePosition(ReaderContext& ctx, ObjectEntry& e) {
  tellEntry(ctx, e);
  e.dataRemaining = difference(e.dataLength, e.dataPosition);
}

// The seek step of objectSeek for an open entry. 1 or 0.
int32_t seekEntry(ReaderContext& ctx, ObjectEntry& e, int32_t offset,
                  int32_t origin) {
  int64_t target = offset;
  if (origin == MSW_SEEK_SET) {
    target += e.dataStart;
    // A position the container cannot be asked for.
    if (target > INT32_MAX || target < INT32_MIN) return 0;
  } else if (origin != MSW_SEEK_CUR && origin != MSW_SEEK_END) {
    return 0;
  }
  useObjectIo(ctx, e);
  if (ctx.head.containerIo.seek(handleOf(ctx, e), static_cast<int32_t>(target),
                                origin) == -1) {
    return 0;
  }
  updatePosition(ctx, e);
  return 1;
}

void openInDocument(ObjectEntry& e) {
  e.isOpen = 1;
  e.dataStart = static_cast<int32_t>(e.dataOffset);
  e.dataLength = e.dataSize;
  e.dataPosition = 0;
  e.dataRemaining = e.dataSize;
}

// Gives up on an own-stream open: the duplicate goes, the entry stays closed.
int32_t refuseOwnStream(ReaderContext& ctx, ObjectEntry& e) {
  ctx.head.containerIo.closeDuplicate(ctx.head.objectHandle);
  ctx.head.objectHandle = nullptr;
  e.isOpen = 0;
  return 0;
}

int32_t openOwnStream(ReaderContext& ctx, ObjectEntry& e) {
  ReaderContextHead& head = ctx.head;
  const ContainerIo& io = head.containerIo;
  // One objectHandle per context: while an object holds it, another open
  // (or the same object's again) would lose it.
  if (head.objectHandle != nullptr) return 0;

  head.objectHandle = io.duplicate(head.documentHandle);
  if (head.objectHandle == nullptr) return 0;
  const int32_t size =
      io.openObjectStream(head.objectHandle, e.streamName, kObjectStreamMode);
  e.dataSize = size;
  if (size <= 0) return refuseOwnStream(ctx, e);
  head.savedObjectIoState = head.ioStateWord;

  uint8_t prefix[kPrefixReadBytes];
  if (io.read(head.objectHandle, prefix, kPrefixReadBytes) !=
      static_cast<int32_t>(kPrefixReadBytes)) {
    return refuseOwnStream(ctx, e);
  }
  const int64_t start =
      static_cast<int64_t>(
          readU32(Bytes{prefix, kPrefixReadBytes}, kPrefixStartOffset)) +
      kPrefixBaseBytes;
  // Data starting past the end would have a negative length.
  if (start > size) return refuseOwnStream(ctx, e);

  e.dataStart = static_cast<int32_t>(start);
  e.dataLength = size - e.dataStart;
  e.dataRemaining = e.dataLength;
  e.dataPosition = 0;
  if (io.seek(head.objectHandle, e.dataStart, MSW_SEEK_SET) == -1) {
    return refuseOwnStream(ctx, e);
  }
  e.isOpen = 1;
  return 1;
}

}  // namespace

int32_t MSW_API objectOpen(HostStream* stream) {
  const Target t = findEntry(stream);
  if (t.entry == nullptr) return 0;
  if (t.entry->ownStream == 0) {
    openInDocument(*t.entry);
    return 1;
  }
  return openOwnStream(*t.ctx, *t.entry);
}

int32_t MSW_API objectRead(HostStream* stream, void* buffer, int32_t count) {
  const Target t = findEntry(stream);
  if (t.entry == nullptr) return 0;
  ReaderContext& ctx = *t.ctx;
  ObjectEntry& e = *t.entry;
  // An own-stream entry takes its word even when closed; one inside "MN0"
  // takes the document's only when it reaches the handle (seekEntry).
  if (e.ownStream != 0) useObjectIo(ctx, e);
  if (e.isOpen == 0) return 0;
  if (e.ownStream == 0 &&
      seekEntry(ctx, e, e.dataPosition, MSW_SEEK_SET) == 0) {
    return 0;
  }
  int32_t n = count < e.dataRemaining ? count : e.dataRemaining;
  if (n < 0) n = 0;
  const int32_t got = ctx.head.containerIo.read(handleOf(ctx, e), buffer, n);
  updatePosition(ctx, e);
  return got;
}

int32_t MSW_API objectSeek(HostStream* stream, int32_t offset, int32_t origin) {
  const Target t = findEntry(stream);
  if (t.entry == nullptr) return 0;
  if (t.entry->ownStream != 0) useObjectIo(*t.ctx, *t.entry);
  if (t.entry->isOpen == 0) return 0;
  return seekEntry(*t.ctx, *t.entry, offset, origin);
}

int32_t MSW_API objectTell(HostStream* stream) {
  const Target t = findEntry(stream);
  if (t.entry == nullptr || t.entry->isOpen == 0) return -1;
  return tellEntry(*t.ctx, *t.entry);
}

int32_t MSW_API objectClose(HostStream* stream) {
  const Target t = findEntry(stream);
  if (t.ctx == nullptr) return 1;
  if (t.entry == nullptr || t.entry->isOpen == 0) return 0;
  ReaderContextHead& head = t.ctx->head;
  ObjectEntry& e = *t.entry;
  if (e.ownStream != 0) {
    head.ioStateWord = head.savedObjectIoState;
    const int32_t streamClosed =
        head.containerIo.closeStream(head.objectHandle, e.streamName);
    const int32_t handleClosed =
        head.containerIo.closeDuplicate(head.objectHandle);
    // The handle is gone whatever the results: nothing may use it again.
    head.objectHandle = nullptr;
    if (streamClosed == 0 || handleClosed == 0) {
      e.isOpen = 0;
      return 0;
    }
  }
  e.isOpen = 0;
  head.ioStateWord = head.savedDocumentIoState;
  return 1;
}

}  // namespace msw
