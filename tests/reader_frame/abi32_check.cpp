// Compiled with -m32 -fsyntax-only by the abi32_syntax test: abi.h then
// checks every byte offset of the contract, and the reader's context must
// still start with the words the host and the container library share.
#include "interface/reader_context.h"
#include "mswreader/abi.h"

static_assert(sizeof(void*) == 4, "checked as 32-bit code");
static_assert(offsetof(ReaderContext, head) == 0, "head leads the context");
static_assert(offsetof(ReaderContext, head.hostCallback) == 0x68,
              "host callback word");
static_assert(sizeof(ReaderEntryTable) == 8 * 4, "eight 32-bit slots");
