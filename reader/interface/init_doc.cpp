// Document opening: the container library, the document and its "MN0"
// stream, the handler registration, the stream header and every table loader.
#include <cstring>

#include "interface/host_io.h"
#include "interface/le_read.h"
#include "interface/reader_context.h"
#include "objects/object_handlers.h"

using namespace msw;

namespace {

constexpr char kContainerLibrary[] = "qzolefio.dll";
constexpr char kDocumentStream[] = MN0_STREAM_NAME;
constexpr int32_t kContainerFillOrdinal = 26;

constexpr uint32_t kEndRecordBytes = MN0_END_RECORD_BYTES;

// The handler table lives in this stack frame, so its address is valid only while the callback
// runs. With no callback, nothing is registered and opening carries on.
void registerObjectHandlers(ReaderContext& ctx) {
  ObjectStreamHandlers handlers;
  std::memset(&handlers, 0, sizeof handlers);
  handlers.word0 = 3;
  handlers.word1 = 5;
  handlers.word2 = ~static_cast<uintptr_t>(0);
  handlers.open = objectOpen;
  handlers.read = objectRead;
  handlers.seek = objectSeek;
  handlers.tell = objectTell;
  handlers.close = objectClose;
  if (ctx.head.hostCallback != nullptr) {
    ctx.head.hostCallback(ctx.head.hostCookie, MSW_CALLBACK_OBJECT_HANDLERS,
                          &handlers);
  }
}

// The layout buffer is left held on failure: mswFreeContext releases it.
int32_t readLayout(ReaderContext& ctx, Bytes header) {
  DocumentState& doc = ctx.doc;
  if (doc.variant == kVariantFE06) {
    // No layout block is a valid document: the layout state stays as it was and opening continues.
    if (readU16(header, MN0_HDR_LAYOUT_PRESENT) == 0) return 1;
    const uint32_t length = readU16(header, MN0_HDR_LAYOUT_BLOCK_LENGTH);
    const uint32_t offset = readU32(header, MN0_HDR_LAYOUT_BLOCK_OFFSET);
    // A header that announces a layout but gives no place or no length for it contradicts itself,
    // so opening fails.
    if (offset == 0 || length == 0) return 0;
    doc.layoutBuffer = static_cast<uint8_t*>(hostAlloc(ctx, length));
    if (doc.layoutBuffer == nullptr) return 0;
    if (!readAt(ctx, offset, doc.layoutBuffer, length)) return 0;
    loadPageLayout(ctx, doc.layoutBuffer, length);
  } else {
    // The FE04 record lies inside the header bytes already in memory, so this branch copies and
    // needs no container read.
    doc.layoutBuffer = static_cast<uint8_t*>(hostAlloc(ctx, kFE04LayoutBytes));
    if (doc.layoutBuffer == nullptr) return 0;
    std::memcpy(doc.layoutBuffer, doc.header + MN0_HDR_LAYOUT_RECORD,
                kFE04LayoutBytes);
    loadPageLayout(ctx, doc.layoutBuffer, kFE04LayoutBytes);
  }
  hostFree(ctx, doc.layoutBuffer);
  // Cleared so that mswFreeContext does not release the same block a second time.
  doc.layoutBuffer = nullptr;
  return 1;
}

// FE06 keeps the ends of the in-text header and footer in a record of its
// own, stored as end - 256; -256 marks a stream that is not there.
int32_t readEndRecord(ReaderContext& ctx, Bytes header) {
  DocumentState& doc = ctx.doc;
  // The sum is unsigned and may wrap on odd header values; a result of 2^31 or more is refused by
  // seekTo.
  const uint32_t position = readU32(header, MN0_HDR_END_RECORD_BASE) +
                            readU16(header, MN0_HDR_END_RECORD_ADD) -
                            MN0_END_RECORD_BACK;
  uint8_t record[kEndRecordBytes];
  if (!readAt(ctx, position, record, kEndRecordBytes)) return 0;
  const Bytes end{record, kEndRecordBytes};
  // The unsigned addition undoes the stored offset: 44 becomes 300, while -256, read as
  // 0xFFFFFF00, wraps to exactly 0. That 0 is the mark tested next, and it replaces the start
  // position taken from the header with -1.
  doc.headerEndFc =
      static_cast<int32_t>(readU32(end, MN0_END_RECORD_HEADER) + kTextStartFc);
  if (doc.headerEndFc == 0) doc.headerStartFc = -1;
  doc.footerEndFc =
      static_cast<int32_t>(readU32(end, MN0_END_RECORD_FOOTER) + kTextStartFc);
  if (doc.footerEndFc == 0) doc.footerStartFc = -1;
  return 1;
}

}  // namespace

// Returns 1 only when every step has worked. On a failure, whatever was acquired so far mostly
// stays in the context for mswFreeContext to release, so the host still has to free it.
extern "C" MSW_EXPORT int32_t MSW_API mswInitDoc(ReaderContext* context,
                                                 uintptr_t /*reserved1*/,
                                                 uintptr_t /*reserved2*/,
                                                 const void* source) {
  if (context == nullptr) return 0;
  ReaderContext& ctx = *context;
  // A second run would open the document again over the first one's
  // library, handles and tables.
  if (ctx.doc.initRun != 0) return 0;
  // Set before the first step that can fail, so a failed opening cannot be tried again on the same
  // context.
  ctx.doc.initRun = 1;
  HostServices* services = ctx.head.services;

  // Without loadLibrary the host has placed the container table itself.
  if (services->loadLibrary != nullptr) {
    if (services->loadLibrary(services, kContainerLibrary,
                              &ctx.head.libraryHandle) == 0) {
      return 0;
    }
    ContainerFillFn fill = services->getEntry(services, ctx.head.libraryHandle,
                                              kContainerFillOrdinal);
    if (fill == nullptr) {
      services->freeLibrary(services, ctx.head.libraryHandle);
      // The library is already released here; a handle left in place would make mswFreeContext
      // release it again.
      ctx.head.libraryHandle = 0;
      return 0;
    }
    // Fills in the container's function table, which has to be there before the open call below
    // and all later reads.
    fill(&ctx.head.containerIo);
  }

  ctx.head.documentHandle =
      ctx.head.containerIo.open(source, &services->memory);
  if (ctx.head.documentHandle == nullptr) return 0;
  if (ctx.head.containerIo.openStream(ctx.head.documentHandle,
                                      kDocumentStream) == 0) {
    return 0;
  }

  registerObjectHandlers(ctx);
  // Taken while the container stands on the document's own stream. The fill, stream and free
  // entries put this value back before they touch the document.
  ctx.head.savedDocumentIoState = ctx.head.ioStateWord;
  // Already set while the tables load: the first paragraph page consults it.
  ctx.structure.firstFill = 1;

  if (readHeader(ctx) == 0) return 0;

  ctx.mode.blockMode = 0;
  ctx.mode.inTextStream = 0;
  ctx.mode.columnsOpen = 0;
  // Set last, since the fill and stream entries test only this flag: a context whose tables loaded
  // half way keeps refusing them.
  ctx.doc.opened = 1;
  return 1;
}

namespace msw {

// Works from one copy of the header kept in the context. The first loader that fails ends the
// opening, and opened then stays 0.
int32_t readHeader(ReaderContext& ctx) {
  DocumentState& doc = ctx.doc;
  doc.layoutBuffer = nullptr;
  if (!readAt(ctx, 0, doc.header, kStreamHeaderBytes)) return 0;
  const Bytes header{doc.header, kStreamHeaderBytes};

  // The variant has to be known before readLayout and the final step, which both branch on it; any
  // other magic stops before a table is loaded.
  switch (readU16(header, MN0_HDR_MAGIC)) {
    case kVariantFE04:
      doc.variant = kVariantFE04;
      break;
    case kVariantFE06:
      doc.variant = kVariantFE06;
      break;
    default:
      return 0;
  }

  doc.headerStartFc =
      static_cast<int32_t>(readU32(header, MN0_HDR_HEADER_START_FC));
  doc.footerStartFc =
      static_cast<int32_t>(readU32(header, MN0_HDR_FOOTER_START_FC));
  // The length is the second term less one less the first: 1001 and 200 give 800. Unsigned
  // arithmetic keeps the subtraction defined for any header values; equal terms come out as -1
  // after the cast.
  const uint32_t textLength = readU32(header, MN0_HDR_TEXT_SECOND_TERM) - 1 -
                              readU32(header, MN0_HDR_TEXT_FIRST_TERM);
  ctx.text.remainingLength = static_cast<int32_t>(textLength);
  ctx.text.streamLength = static_cast<int32_t>(textLength);

  if (loadCharBinTable(ctx, readU32(header, MN0_HDR_CHAR_BIN_OFFSET),
                       readU16(header, MN0_HDR_CHAR_BIN_LENGTH)) == 0) {
    return 0;
  }
  ctx.charFormat.attrState1 = 0;
  ctx.charFormat.attrState2 = 0;
  ctx.charFormat.attrState4 = 0;
  ctx.charFormat.attrState8 = 0;
  if (loadParaBinTable(ctx, readU32(header, MN0_HDR_PARA_BIN_OFFSET),
                       readU16(header, MN0_HDR_PARA_BIN_LENGTH)) == 0) {
    return 0;
  }

  // Only the places are noted here. openBlock uses them later, when the host opens a header or
  // footer stream with mode 1.
  doc.headerBlockOffset = readU32(header, MN0_HDR_HEADER_BLOCK_OFFSET);
  doc.headerBlockLength = readU16(header, MN0_HDR_HEADER_BLOCK_LENGTH);
  doc.footerBlockOffset = readU32(header, MN0_HDR_FOOTER_BLOCK_OFFSET);
  doc.footerBlockLength = readU16(header, MN0_HDR_FOOTER_BLOCK_LENGTH);

  if (loadFontTable(ctx, readU32(header, MN0_HDR_FONT_TABLE_OFFSET),
                    readU16(header, MN0_HDR_FONT_TABLE_LENGTH)) == 0) {
    return 0;
  }
  if (readLayout(ctx, header) == 0) return 0;

  doc.objectTableOffset = readU32(header, MN0_HDR_OBJECT_TABLE_OFFSET);
  doc.objectTableLength = readU16(header, MN0_HDR_OBJECT_TABLE_LENGTH);
  // A zero length means the document has no object table, which is not a failure.
  if (doc.objectTableLength != 0 && loadObjectTable(ctx) == 0) return 0;

  setColumnValues(ctx, readU16(header, MN0_HDR_COLUMN_FLAGS),
                  readU16(header, MN0_HDR_COLUMN_SPACING));

  // FE04 has no end record, so headerEndFc and footerEndFc keep the 0 from the cleared context.
  if (doc.variant == kVariantFE04) return 1;
  // Has to follow the reading of the start positions above, because it overwrites them with -1 for
  // a stream that is not there.
  return readEndRecord(ctx, header);
}

}  // namespace msw
