/*
 * mswreader binary contract.
 *
 * Every record and function table shared by the reader plug-in, the host and
 * the container library lives here, and nothing else does. The header is plain
 * C so that a C host can include it. On 32-bit x86 every function that crosses
 * a component boundary is __stdcall; the byte offsets quoted below are those
 * of the 32-bit layout and are pinned by static assertions in that build.
 * A word that may hold a pointer is pointer-sized, so 64-bit builds work too.
 */
#ifndef MSWREADER_ABI_H
#define MSWREADER_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_M_IX86) || defined(__i386__)
#if defined(_MSC_VER) || defined(__MINGW32__)
#define MSW_API __stdcall
#else
#define MSW_API __attribute__((stdcall))
#endif
#else
#define MSW_API
#endif

/* Set by the reader's own build so that only the seven entry points leave it.
 */
#if defined(MSW_READER_BUILD) && !defined(_WIN32)
#define MSW_EXPORT __attribute__((visibility("default")))
#else
#define MSW_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ReaderContext ReaderContext;
typedef struct HostServices HostServices;
typedef struct HostMemory HostMemory;
typedef struct ContainerIo ContainerIo;
typedef struct HostStream HostStream;
typedef void* HostCookie;
typedef void* ContainerHandle;

/* ------------------------------------------------------------------------ */
/* Token stream                                                              */
/* ------------------------------------------------------------------------ */

/*
 * A token is one code byte and its payload, packed, little-endian, unaligned.
 * There is no header, terminator or end token: a stream ends when a fill
 * reports 100 percent.
 */
enum {
  TK_TEXT = 0x00,         /* u32 n, n bytes (n > 0)                        */
  TK_PARA_FORMAT = 0x01,  /* i32 formatA, i32 formatB, i32 formatC, u8     */
  TK_TAB_STOPS = 0x02,    /* u32 n (1..50), n x { u8 kind, i32 position }  */
  TK_TAB = 0x03,          /* u8 leader (0 = none)                          */
  TK_ATTRIBUTE = 0x04,    /* u32: 0x8000|a switches a on, a alone off      */
  TK_PARA_SPACING = 0x05, /* i32 spacingA, i32 spacingB                    */
  TK_COLUMNS = 0x07, /* start: u32 count, u8 flag, u32 spacing; end: u32 0 */
  TK_FIELD = 0x0A,   /* u8 kind, u8 form, body (see below)            */
  TK_PAGE_BREAK = 0x0C,
  TK_PARA_END = 0x0D,
  TK_LINE_BREAK = 0x0E,
  TK_FONT = 0x0F,        /* i32 host font id - 1, u32 size                 */
  TK_PAGE_LAYOUT = 0x10, /* u8 2, six u32, i32 headerMode, i32 footerMode  */
  TK_PARA_FLAG = 0x12,   /* u8 0 or 2                                      */
  TK_COLOR = 0x13,       /* start: u8 0, u32 COLORREF; end: u8 2           */
  TK_OBJECT = 0x14       /* decimal index, NUL, u32 v1, u32 v2, u32 2, u32 0 */
};

/* TK_FIELD kinds and forms. */
enum {
  MSW_FIELD_HEADER_ANCHOR = 0, /* form 2, body u32 2 */
  MSW_FIELD_FOOTER_ANCHOR = 1, /* form 2, body u32 2 */
  MSW_FIELD_PAGE_NUMBER = 3,   /* form 0, body 20 x 0x0B */
  MSW_FIELD_DATE = 5,          /* form 0, body 50 x 0x0B */
  MSW_FIELD_FORM_FILL = 0,
  MSW_FIELD_FORM_ANCHOR = 2
};

/* Header and footer modes carried by TK_PAGE_LAYOUT. */
enum {
  MSW_STREAM_NONE = -1,  /* no such text (or none yet) */
  MSW_STREAM_BLOCK = 1,  /* open with mswOpenStream(ctx, which, 1) */
  MSW_STREAM_IN_TEXT = 2 /* open with mswOpenStream(ctx, which, 2) */
};

/* TK_ATTRIBUTE: the attribute codes, sent alone to switch one off and with
 * MSW_ATTRIBUTE_ON to switch it on. */
#define MSW_ATTRIBUTE_ON 0x8000u
#define MSW_ATTRIBUTE_BOLD 1u
#define MSW_ATTRIBUTE_ITALIC 2u
#define MSW_ATTRIBUTE_UNDERLINE 4u
#define MSW_ATTRIBUTE_STRIKE 8u

/* TK_PARA_FORMAT's byte, as the token carries it (the document stores other
 * codes: MN0_ALIGN_* in mn0_format.h). */
#define MSW_ALIGN_LEFT 0u
#define MSW_ALIGN_RIGHT 1u
#define MSW_ALIGN_CENTRE 2u
#define MSW_ALIGN_JUSTIFY 3u

/* A stop's kind in TK_TAB_STOPS, as the token carries it (stored codes:
 * MN0_TAB_*). At most MSW_MAX_TAB_STOPS stops per token. */
#define MSW_TAB_LEFT 0u
#define MSW_TAB_RIGHT 1u
#define MSW_TAB_CENTRE 2u
#define MSW_TAB_DECIMAL 3u
#define MSW_MAX_TAB_STOPS 50u

/* TK_TAB's leader: the character that fills the gap before the stop. */
#define MSW_LEADER_NONE 0u
#define MSW_LEADER_DOTS 0x2Eu        /* '.' */
#define MSW_LEADER_HYPHENS 0x2Du     /* '-' */
#define MSW_LEADER_UNDERSCORES 0x5Fu /* '_' */
#define MSW_LEADER_EQUALS 0x3Du      /* '=' */

/* TK_PARA_FLAG's byte when the flag is set (0 when clear). */
#define MSW_PARA_FLAG_SET 2u

/* TK_COLOR's forms: a start carries a COLORREF, an end nothing. */
#define MSW_COLOR_START 0u
#define MSW_COLOR_END 2u

/* TK_PAGE_LAYOUT: the sub-code, then the six values in this order (twips;
 * all zero when the document states none), then headerMode and footerMode. */
#define MSW_PAGE_LAYOUT_SUBCODE 2u
#define MSW_LAYOUT_PAGE_WIDTH 0u
#define MSW_LAYOUT_PAGE_HEIGHT 1u
#define MSW_LAYOUT_MARGIN_LEFT 2u
#define MSW_LAYOUT_MARGIN_TOP 3u
#define MSW_LAYOUT_MARGIN_RIGHT 4u
#define MSW_LAYOUT_MARGIN_BOTTOM 5u
#define MSW_LAYOUT_VALUE_COUNT 6u

/* TK_FIELD bodies: the placeholder of a fill form (MSW_FIELD_FILL_BYTE
 * repeated, the host puts the value in its place) and an anchor's u32. */
#define MSW_PAGE_NUMBER_FILL_BYTES 20u
#define MSW_DATE_FILL_BYTES 50u
#define MSW_FIELD_FILL_BYTE 0x0Bu
#define MSW_FIELD_ANCHOR_BODY 2u

/* TK_OBJECT's last two values. */
#define MSW_OBJECT_THIRD_VALUE 2u
#define MSW_OBJECT_FOURTH_VALUE 0u

/* Largest single tokens, in bytes. */
#define MSW_TOKEN_DATE_FIELD_BYTES 53u
#define MSW_TOKEN_PAGE_LAYOUT_BYTES 34u
#define MSW_TOKEN_COLUMNS_START_BYTES 10u
#define MSW_TOKEN_COLUMNS_END_BYTES 5u
#define MSW_TOKEN_ANCHOR_BYTES 7u
#define MSW_TOKEN_TEXT_HEADER_BYTES 5u
#define MSW_TOKEN_OBJECT_MAX_BYTES 21u /* at most 910 objects: three digits */
#define MSW_CHAR_EMISSION_MAX_BYTES 37u
#define MSW_PARA_EMISSION_MAX_BYTES 280u

/* One text fill converts one chunk of at most this many stream bytes. */
#define MSW_TEXT_CHUNK_BYTES 3072u
/* One block fill converts one piece of at most this many bytes. */
#define MSW_BLOCK_PIECE_BYTES 512u

/*
 * Largest output attributed to one source byte of the text loop, its own text
 * byte included (a byte that becomes a token writes no text byte). At most one
 * flush happens per byte: a capture start, a paragraph start or a character
 * start restarts the pending run on the byte, so the flushes that follow are
 * empty; every text byte is written once, by whichever flush covers it. Then
 * at most one paragraph and one character emission (a run start is checked
 * once per byte), and the largest thing the byte itself becomes: a date field
 * (53) outweighs a page break with the re-announced layout (35), an object
 * anchor (21), the two anchors that can end captures on one byte (14), and the
 * text byte itself (1). The 10 that follows a 13 counts as a byte of its own.
 */
#define MSW_PER_BYTE_MAX_BYTES                                 \
  (MSW_TOKEN_TEXT_HEADER_BYTES + MSW_PARA_EMISSION_MAX_BYTES + \
   MSW_CHAR_EMISSION_MAX_BYTES + MSW_TOKEN_DATE_FIELD_BYTES)

/*
 * MSW_MAX_FILL_BYTES: the most bytes one mswFillBuffer call can write, in the
 * main text, an in-text stream or a block (a block piece is far smaller). Per
 * call: the page layout of the first fill, a column start (or end) after the
 * refill, the header of the final flush and the column end after the
 * percentage; per converted byte: MSW_PER_BYTE_MAX_BYTES. A host sizes its
 * buffer with this (3072 x 375 + 54 = 1152054 bytes).
 */
#define MSW_MAX_FILL_BYTES                                       \
  (MSW_TEXT_CHUNK_BYTES * MSW_PER_BYTE_MAX_BYTES +               \
   MSW_TOKEN_PAGE_LAYOUT_BYTES + MSW_TOKEN_COLUMNS_START_BYTES + \
   MSW_TOKEN_TEXT_HEADER_BYTES + MSW_TOKEN_COLUMNS_END_BYTES)

/* ------------------------------------------------------------------------ */
/* Host services                                                             */
/* ------------------------------------------------------------------------ */

/*
 * HostMemory: the host's allocator. Filled by the host inside HostServices;
 * called by the reader and, through the address that open() receives, by the
 * container library. Both functions take the record's own address first.
 */
typedef void*(MSW_API* HostAllocFn)(HostMemory* memory, uint32_t size);
typedef int32_t(MSW_API* HostFreeFn)(HostMemory* memory, void* block);

struct HostMemory {
  uintptr_t hostData; /* +0x84 of HostServices: the host's own; never touched */
  HostAllocFn alloc;  /* +0x88: a block of `size` bytes owned by the caller
                          until it calls free, or null. The reader asks for
                          0 bytes for an empty table; the host must then
                          return a valid block, since null refuses it. */
  HostFreeFn free;    /* +0x8C: releases a block from alloc; must accept
                          null. Its result is what mswFreeContext returns. */
};

/* Called with the address of ReaderContext.containerIo; fills the table. Its
 * result is ignored. */
typedef int32_t(MSW_API* ContainerFillFn)(ContainerIo* io);

typedef int32_t(MSW_API* HostLoadLibraryFn)(HostServices* services,
                                            const char* fileName,
                                            uintptr_t* libraryHandle);
typedef ContainerFillFn(MSW_API* HostGetEntryFn)(HostServices* services,
                                                 uintptr_t libraryHandle,
                                                 int32_t ordinal);
typedef int32_t(MSW_API* HostFreeLibraryFn)(HostServices* services,
                                            uintptr_t libraryHandle);

/*
 * HostServices: filled by the host, handed to mswAllocateContext, kept by the
 * reader in ReaderContext.services for the life of the context. The reader
 * uses no word but those named.
 */
struct HostServices {
  uintptr_t hostWords0[3];       /* +0x00: the host's own */
  HostLoadLibraryFn loadLibrary; /* +0x0C: called by mswInitDoc with
                                    "qzolefio.dll" and &libraryHandle; nonzero
                                    = loaded and the handle written. May be
                                    null: the host has then filled containerIo
                                    in the context before mswInitDoc. */
  HostGetEntryFn getEntry;       /* +0x10: (handle, 26) -> the library's fill
                                    function, or null (the reader then calls
                                    freeLibrary and refuses the document) */
  HostFreeLibraryFn freeLibrary; /* +0x14: releases the library; called by
                                    mswFreeContext; result ignored */
  uintptr_t hostWords1[27];      /* +0x18 .. +0x83: the host's own */
  HostMemory memory;             /* +0x84: allocator, see HostMemory */
};

/*
 * HostCallback: called by the reader during mswInitDoc.
 *  kind 1 (MSW_CALLBACK_FONT): record is a 60-byte LOGFONTA, all zero but the
 *    face name at +28 (at most 31 bytes and a NUL). Result: the host font id,
 *    stored as it comes and sent, minus 1, in TK_FONT.
 *  kind 2 (MSW_CALLBACK_OBJECT_HANDLERS): record is an ObjectStreamHandlers
 *    that lives only during the call; the host copies it. Result ignored.
 */
typedef int32_t(MSW_API* HostCallback)(HostCookie cookie, int32_t kind,
                                       void* record);
enum { MSW_CALLBACK_FONT = 1, MSW_CALLBACK_OBJECT_HANDLERS = 2 };

#define MSW_LOGFONT_BYTES 60u
#define MSW_LOGFONT_FACE_OFFSET 28u
#define MSW_LOGFONT_FACE_BYTES 32u

/* ------------------------------------------------------------------------ */
/* Container I/O                                                             */
/* ------------------------------------------------------------------------ */

/*
 * ContainerSource: what the host passes to mswInitDoc as the document source,
 * handed unchanged to ContainerIo.open. Our container library reads either a
 * file by path or a buffer the host keeps alive until the handle is closed.
 */
enum { MSW_SOURCE_PATH = 1, MSW_SOURCE_MEMORY = 2 };
typedef struct ContainerSource {
  int32_t kind;     /* MSW_SOURCE_PATH or MSW_SOURCE_MEMORY */
  const char* path; /* kind PATH: NUL-terminated file name */
  const void* data; /* kind MEMORY: the compound file's bytes */
  uint32_t size;    /* kind MEMORY: their count */
} ContainerSource;

/*
 * ContainerIo: 13 slots filled by the container library's fill function
 * (ordinal 26 of "qzolefio.dll"), inside the ReaderContext at +0x2C; called
 * by the reader. Positions are byte offsets from the start of the stream
 * selected on the handle. Offsets are those within the table.
 *
 * Each handle of our library keeps its own selected stream and position, so
 * the context's ioStateWord means nothing to it; the reader still saves and
 * restores the word for libraries that keep per-context state there.
 */
typedef ContainerHandle(MSW_API* ContainerOpenFn)(const void* source,
                                                  HostMemory* memory);
typedef ContainerHandle(MSW_API* ContainerDuplicateFn)(ContainerHandle handle);
typedef int32_t(MSW_API* ContainerOpenStreamFn)(ContainerHandle handle,
                                                const char* name);
typedef int32_t(MSW_API* ContainerSeekFn)(ContainerHandle handle,
                                          int32_t offset, int32_t origin);
typedef int32_t(MSW_API* ContainerTellFn)(ContainerHandle handle);
typedef int32_t(MSW_API* ContainerReadFn)(ContainerHandle handle, void* buffer,
                                          int32_t count);
typedef int32_t(MSW_API* ContainerCloseFn)(ContainerHandle handle);
typedef int32_t(MSW_API* ContainerCloseStreamFn)(ContainerHandle handle,
                                                 const char* name);
typedef int32_t(MSW_API* ContainerOpenObjectStreamFn)(ContainerHandle handle,
                                                      const char* name,
                                                      int32_t mode);

enum { MSW_SEEK_SET = 0, MSW_SEEK_CUR = 1, MSW_SEEK_END = 2 };

struct ContainerIo {
  ContainerOpenFn open;             /* +0x00 (0): source, memory -> a handle
                                       owning its memory (from `memory`) until
                                       close, or null for a file that cannot be
                                       read or is not a compound file */
  ContainerDuplicateFn duplicate;   /* +0x04 (1): a second, independent handle
                                       on the same file, no stream selected,
                                       released by closeDuplicate; or null */
  ContainerOpenStreamFn openStream; /* +0x08 (2): selects a stream of the root
                                       storage by name (case-insensitive) at
                                       position 0; nonzero = selected */
  ContainerSeekFn seek;   /* +0x0C (3): origin 0 start, 1 current, 2 end; the
                             new position, or -1 (negative target, no stream,
                             bad origin); the position may pass the end */
  ContainerTellFn tell;   /* +0x10 (4): the position, or -1 without a stream */
  ContainerReadFn read;   /* +0x14 (5): up to count bytes from the position into
                             buffer; fewer only at the stream's end; -1 on
                             failure; the position advances by the result */
  ContainerCloseFn close; /* +0x18 (6): releases the handle from open and
                             everything it holds, duplicates still open
                             included (they are dead afterwards); result
                             ignored */
  ContainerCloseFn closeDuplicate;    /* +0x1C (7): releases a handle from
                                         duplicate; nonzero = closed */
  ContainerCloseStreamFn closeStream; /* +0x20 (8): deselects the named stream
                                         of the handle; nonzero = closed */
  void* unused9;                      /* +0x24 (9): never called; may be null */
  void* unused10;                     /* +0x28 (10): never called */
  void* unused11;                     /* +0x2C (11): never called */
  ContainerOpenObjectStreamFn openObjectStream; /* +0x30 (12): (handle, name,
                                     2) selects that stream at position 0 and
                                     returns its size; 0 or less = failure */
};

/* The fill function that qzolefio exports (ordinal 26 on Windows). */
MSW_EXPORT int32_t MSW_API qzolefioFill(ContainerIo* io);

/* Why a container or one of its streams cannot be opened: opens `source`
 * afresh, selects `streamName` (NULL: the container only) and walks the
 * stream's whole chain. Returns one of the MSW_CONTAINER_* codes and writes a
 * short reason phrase (NUL-terminated, truncated to reasonSize) such as "its
 * sector chain loops". Takes memory from `memory` and frees all of it before
 * it returns; keeps nothing. Exported beside qzolefioFill (ordinal 27 on
 * Windows). */
typedef int32_t(MSW_API* ContainerDiagnoseFn)(const ContainerSource* source,
                                              HostMemory* memory,
                                              const char* streamName,
                                              char* reason,
                                              uint32_t reasonSize);
MSW_EXPORT int32_t MSW_API qzolefioDiagnose(const ContainerSource* source,
                                            HostMemory* memory,
                                            const char* streamName,
                                            char* reason, uint32_t reasonSize);
enum {
  /* opens, and the stream's chain is whole */
  MSW_CONTAINER_OK = 0,
  /* the source cannot be read: reason from the system */
  MSW_CONTAINER_UNREADABLE = 1,
  /* not a regular file: "not a regular file" */
  MSW_CONTAINER_NOT_REGULAR = 2,
  /* no compound-file signature */
  MSW_CONTAINER_NOT_COMPOUND = 3,
  /* the compound file's own tables: header, FAT, DIFAT, directory ("its
     directory chain loops", ...) */
  MSW_CONTAINER_DAMAGED = 4,
  /* no stream of that name in the root */
  MSW_CONTAINER_NO_STREAM = 5,
  /* the stream is there and damaged: "its sector chain loops", "its sector
     chain runs into a free sector", "its size lies beyond the end of the
     file", "its mini-FAT chain loops", ... */
  MSW_CONTAINER_STREAM_DAMAGED = 6,
  MSW_CONTAINER_NO_MEMORY = 7
};

/* What qzolefioSalvageStream recovered of a stream. */
typedef struct ContainerSalvage {
  void* data;         /* +0x00: the bytes recovered, from the stream's start,
                         in a block from the given memory's alloc that the
                         caller releases with its free; null when none */
  uint32_t recovered; /* +0x04: bytes in data */
  uint32_t stated;    /* +0x08: the size the directory gives the stream */
  char reason[116];   /* +0x0C: why bytes are missing ("its sector chain
                         loops"), or the first other fault met on the way;
                         "no fault found" when none; NUL-terminated */
} ContainerSalvage;

/* Reads what the chains of a damaged file still give of the named stream:
 * opens `source` leniently (a truncated file, a FAT sector missing, a
 * directory tree that no longer reaches the stream) and follows the stream's
 * chain until it loops, runs into a free sector, leaves the file or ends,
 * keeping every whole byte before that. Where a FAT sector is missing, its
 * sectors are taken to follow each other in order. Fills `result` and
 * returns one of the MSW_CONTAINER_* codes: MSW_CONTAINER_OK when the stream
 * came whole and nothing was wrong. Takes memory from `memory` and keeps none
 * but result->data. Exported beside qzolefioFill (ordinal 28 on Windows). */
typedef int32_t(MSW_API* ContainerSalvageFn)(const ContainerSource* source,
                                             HostMemory* memory,
                                             const char* streamName,
                                             ContainerSalvage* result);
MSW_EXPORT int32_t MSW_API qzolefioSalvageStream(const ContainerSource* source,
                                                 HostMemory* memory,
                                                 const char* streamName,
                                                 ContainerSalvage* result);

/* The times a directory entry records, as the two halves of a FILETIME
 * (100-nanosecond intervals since 1601-01-01 UTC); both halves 0 where the
 * entry records none. The program that saves a compound file sets the root
 * storage's modification time. */
typedef struct ContainerTimes {
  uint32_t createdLow;   /* +0x00 */
  uint32_t createdHigh;  /* +0x04 */
  uint32_t modifiedLow;  /* +0x08 */
  uint32_t modifiedHigh; /* +0x0C */
} ContainerTimes;

/* Opens `source` afresh and reads the times of the root storage
 * (`entryName` NULL) or of the named stream of the root into `times` (all
 * zero on failure). Returns one of the MSW_CONTAINER_* codes. Takes memory
 * from `memory` and frees all of it before it returns. Exported beside
 * qzolefioFill (ordinal 29 on Windows). */
typedef int32_t(MSW_API* ContainerTimesFn)(const ContainerSource* source,
                                           HostMemory* memory,
                                           const char* entryName,
                                           ContainerTimes* times);
MSW_EXPORT int32_t MSW_API qzolefioEntryTimes(const ContainerSource* source,
                                              HostMemory* memory,
                                              const char* entryName,
                                              ContainerTimes* times);

/* ------------------------------------------------------------------------ */
/* Object stream handlers                                                    */
/* ------------------------------------------------------------------------ */

/*
 * HostStream: the host's record for one object stream, passed to every
 * handler. The reader reads two words and never writes it.
 */
struct HostStream {
  uintptr_t hostWords[3]; /* +0x00: the host's own */
  const char* name;       /* +0x0C: NUL-terminated decimal object index, as
                             TK_OBJECT carried it */
  ReaderContext* context; /* +0x10: the context of the document */
};

typedef int32_t(MSW_API* ObjectOpenFn)(HostStream* stream);
typedef int32_t(MSW_API* ObjectReadFn)(HostStream* stream, void* buffer,
                                       int32_t count);
typedef int32_t(MSW_API* ObjectSeekFn)(HostStream* stream, int32_t offset,
                                       int32_t origin);
typedef int32_t(MSW_API* ObjectTellFn)(HostStream* stream);
typedef int32_t(MSW_API* ObjectCloseFn)(HostStream* stream);

/*
 * ObjectStreamHandlers: 17 words built by mswInitDoc and passed to the host
 * callback with kind 2; the host copies it and later calls the handlers with
 * a HostStream, between fills of the same context.
 */
typedef struct ObjectStreamHandlers {
  uintptr_t word0;          /* +0 : 3 */
  uintptr_t word1;          /* +4 : 5 */
  uintptr_t word2;          /* +8 : all bits set */
  uintptr_t words3to7[5];   /* +12: 0 */
  ObjectOpenFn open;        /* +32: 1 opened, 0 failed */
  ObjectReadFn read;        /* +36: bytes read, -1 from the container, or 0
                               when the object cannot be read at all */
  uintptr_t word10;         /* +40: 0 */
  ObjectSeekFn seek;        /* +44: (offset, origin 0/1/2) 1 done, 0 failed */
  ObjectTellFn tell;        /* +48: position within the object, or -1 */
  ObjectCloseFn close;      /* +52: 1 closed, 0 failed; 1 without a context */
  uintptr_t words14to16[3]; /* +56: 0 */
} ObjectStreamHandlers;

/* ------------------------------------------------------------------------ */
/* Reader context and entry table                                            */
/* ------------------------------------------------------------------------ */

/*
 * ReaderContextHead: the leading words of every ReaderContext, shared with
 * the host and the container library. The reader zero-fills the context and
 * then only writes the words it documents here.
 */
typedef struct ReaderContextHead {
  uintptr_t hostWords[5]; /* +0x00: the host side's; untouched */
  uintptr_t ioStateWord;  /* +0x14: the container side's; the reader
                             only copies it */
  uintptr_t
      savedDocumentIoState;     /* +0x18: the reader's copy for the document */
  uintptr_t savedObjectIoState; /* +0x1C: the copy for an own-stream object */
  HostServices* services;       /* +0x20: given to mswAllocateContext */
  ContainerHandle documentHandle; /* +0x24: the open document, or null */
  ContainerHandle objectHandle;   /* +0x28: the open own-stream object */
  ContainerIo containerIo;        /* +0x2C .. +0x5F: the 13 slots */
  uintptr_t libraryHandle;        /* +0x60: the loaded container library */
  HostCookie hostCookie;          /* +0x64 */
  HostCallback hostCallback;      /* +0x68 */
} ReaderContextHead;

typedef ReaderContext*(MSW_API* MswAllocateContextFn)(HostCookie cookie,
                                                      HostCallback callback,
                                                      int32_t* errOut,
                                                      HostServices* services,
                                                      uintptr_t reserved);
typedef int32_t(MSW_API* MswFreeContextFn)(ReaderContext* context);
typedef int32_t(MSW_API* MswInitDocFn)(ReaderContext* context,
                                       uintptr_t reserved1, uintptr_t reserved2,
                                       const void* source);
typedef int32_t(MSW_API* MswFillBufferFn)(ReaderContext* context,
                                          uint8_t* outBuffer, int32_t* outBytes,
                                          int32_t* percent, uintptr_t reserved);
typedef int32_t(MSW_API* MswOpenStreamFn)(ReaderContext* context, int32_t which,
                                          int32_t mode);
typedef int32_t(MSW_API* MswCloseStreamFn)(ReaderContext* context,
                                           int32_t which);

/*
 * ReaderEntryTable: eight words owned by the host; mswGetReaderInterface
 * writes slots 0-3, 6 and 7 and leaves 4 and 5 as they were.
 */
typedef struct ReaderEntryTable {
  MswAllocateContextFn allocateContext; /* +0  (ordinal 27): a zero-filled
                                           context or null; always stores 0
                                           through errOut */
  MswFreeContextFn freeContext;         /* +4  (30): releases everything and the
                                           context; the result of the last free */
  MswInitDocFn initDoc;                 /* +8  (31): 1 open, 0 refused.
                                           Once per context: a second call,
                                           after success or failure, returns
                                           0 and changes nothing. The context
                                           goes through freeContext in every
                                           case, which releases what the
                                           opening took. */
  MswFillBufferFn fillBuffer;   /* +12 (29): 1 and outBytes/percent set, or 0
                                   with both untouched; up to
                                   MSW_MAX_FILL_BYTES into outBuffer. 0 on a
                                   context initDoc has not opened. A 0 from
                                   the container's seek, read or tell (which
                                   must stand at the offset plus the bytes
                                   read) changes nothing: the call may be
                                   made again. After any other 0 the stream
                                   is failed and later fills return 0. */
  uintptr_t slot4;              /* +16: the host's, not written */
  uintptr_t slot5;              /* +20: the host's, not written */
  MswOpenStreamFn openStream;   /* +24 (32): which 0 header, 1 footer; mode 1
                                   block, other in-text. Other which values:
                                   1 and nothing done. 1 opened, 0 on a null
                                   or unopened context or when the text's
                                   tables cannot be put in place (close it
                                   then all the same). A stream starts from
                                   all-zero state: the host resets its whole
                                   formatting (fonts, colours, paragraph
                                   values, attributes) at every open, as the
                                   reader tells only what differs from
                                   empty values. */
  MswCloseStreamFn closeStream; /* +28 (28): back to the main text. 1 closed
                                   (or nothing open, or which not 0/1), 0 on
                                   a null or unopened context or when the
                                   main text cannot be put back; another
                                   close tries again. */
} ReaderEntryTable;

/* The seven exports, ordinals 26 to 32. */
MSW_EXPORT ReaderEntryTable* MSW_API
mswGetReaderInterface(ReaderEntryTable* table);
MSW_EXPORT ReaderContext* MSW_API mswAllocateContext(HostCookie cookie,
                                                     HostCallback callback,
                                                     int32_t* errOut,
                                                     HostServices* services,
                                                     uintptr_t reserved);
MSW_EXPORT int32_t MSW_API mswCloseStream(ReaderContext* context,
                                          int32_t which);
MSW_EXPORT int32_t MSW_API mswFillBuffer(ReaderContext* context,
                                         uint8_t* outBuffer, int32_t* outBytes,
                                         int32_t* percent, uintptr_t reserved);
MSW_EXPORT int32_t MSW_API mswFreeContext(ReaderContext* context);
MSW_EXPORT int32_t MSW_API mswInitDoc(ReaderContext* context,
                                      uintptr_t reserved1, uintptr_t reserved2,
                                      const void* source);
MSW_EXPORT int32_t MSW_API mswOpenStream(ReaderContext* context, int32_t which,
                                         int32_t mode);

typedef ReaderEntryTable*(MSW_API* MswGetReaderInterfaceFn)(
    ReaderEntryTable* table);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The 32-bit layout is the contract; pin every offset it names. */
#if defined(__cplusplus)
#define MSW_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MSW_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, ioStateWord) == 0x14, "io");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, savedDocumentIoState) == 0x18,
                  "doc io");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, savedObjectIoState) == 0x1C,
                  "obj io");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, services) == 0x20, "services");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, documentHandle) == 0x24, "doc");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, objectHandle) == 0x28, "obj");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, containerIo) == 0x2C, "io");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, libraryHandle) == 0x60, "lib");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, hostCookie) == 0x64, "cookie");
MSW_STATIC_ASSERT(offsetof(ReaderContextHead, hostCallback) == 0x68, "cb");
MSW_STATIC_ASSERT(sizeof(ReaderContextHead) == 0x6C, "head size");
MSW_STATIC_ASSERT(sizeof(ContainerIo) == 13 * 4, "13 slots");
MSW_STATIC_ASSERT(offsetof(ContainerIo, seek) == 0x0C, "seek");
MSW_STATIC_ASSERT(offsetof(ContainerIo, read) == 0x14, "read");
MSW_STATIC_ASSERT(offsetof(ContainerIo, closeStream) == 0x20, "closeStream");
MSW_STATIC_ASSERT(offsetof(ContainerIo, openObjectStream) == 0x30, "slot 12");
MSW_STATIC_ASSERT(offsetof(HostServices, loadLibrary) == 0x0C, "loadLibrary");
MSW_STATIC_ASSERT(offsetof(HostServices, getEntry) == 0x10, "getEntry");
MSW_STATIC_ASSERT(offsetof(HostServices, freeLibrary) == 0x14, "freeLibrary");
MSW_STATIC_ASSERT(offsetof(HostServices, memory) == 0x84, "memory");
MSW_STATIC_ASSERT(offsetof(HostServices, memory.alloc) == 0x88, "alloc");
MSW_STATIC_ASSERT(offsetof(HostServices, memory.free) == 0x8C, "free");
MSW_STATIC_ASSERT(offsetof(ContainerSalvage, recovered) == 0x04, "recovered");
MSW_STATIC_ASSERT(offsetof(ContainerSalvage, reason) == 0x0C, "reason");
MSW_STATIC_ASSERT(sizeof(ContainerSalvage) == 128, "salvage record");
MSW_STATIC_ASSERT(offsetof(ContainerTimes, modifiedLow) == 0x08, "modified");
MSW_STATIC_ASSERT(sizeof(ContainerTimes) == 16, "times record");
MSW_STATIC_ASSERT(offsetof(HostStream, name) == 0x0C, "stream name");
MSW_STATIC_ASSERT(offsetof(HostStream, context) == 0x10, "stream context");
MSW_STATIC_ASSERT(sizeof(ObjectStreamHandlers) == 17 * 4, "17 words");
MSW_STATIC_ASSERT(offsetof(ObjectStreamHandlers, open) == 32, "open");
MSW_STATIC_ASSERT(offsetof(ObjectStreamHandlers, read) == 36, "read");
MSW_STATIC_ASSERT(offsetof(ObjectStreamHandlers, seek) == 44, "seek");
MSW_STATIC_ASSERT(offsetof(ObjectStreamHandlers, tell) == 48, "tell");
MSW_STATIC_ASSERT(offsetof(ObjectStreamHandlers, close) == 52, "close");
MSW_STATIC_ASSERT(sizeof(ReaderEntryTable) == 32, "eight slots");
MSW_STATIC_ASSERT(offsetof(ReaderEntryTable, openStream) == 24, "slot 6");
MSW_STATIC_ASSERT(offsetof(ReaderEntryTable, closeStream) == 28, "slot 7");
#endif

#endif /* MSWREADER_ABI_H */
