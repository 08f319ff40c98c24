// The 13-slot table, the diagnostic entry and the salvage entry: thin
// adapters from the table's calling convention onto the reader.
#include "container/cfb_reader.h"
#include "mswreader/abi.h"

#if defined(_WIN32)
#define QZOLEFIO_EXPORT /* exported through qzolefio.def, ordinals 26-28 */
#else
// The attribute keeps these entry points exported even when the library is built with hidden
// visibility as the default.
#define QZOLEFIO_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using msw::container::CfbHandle;

// The cast checks nothing at run time, so the handle must come from ioOpen or ioDuplicate; null
// stays null.
CfbHandle* asHandle(ContainerHandle handle) {
  return static_cast<CfbHandle*>(handle);
}

ContainerHandle MSW_API ioOpen(const void* source, HostMemory* memory) {
  return msw::container::openContainer(
      static_cast<const ContainerSource*>(source), memory);
}

ContainerHandle MSW_API ioDuplicate(ContainerHandle handle) {
  return msw::container::duplicateHandle(asHandle(handle));
}

int32_t MSW_API ioOpenStream(ContainerHandle handle, const char* name) {
  return msw::container::selectStream(asHandle(handle), name);
}

// Gives the new position: from 5, an offset of -2 with MSW_SEEK_CUR gives 3. A target before 0 or
// an unknown origin gives -1.
int32_t MSW_API ioSeek(ContainerHandle handle, int32_t offset, int32_t origin) {
  return msw::container::seekStream(asHandle(handle), offset, origin);
}

int32_t MSW_API ioTell(ContainerHandle handle) {
  return msw::container::tellStream(asHandle(handle));
}

int32_t MSW_API ioRead(ContainerHandle handle, void* buffer, int32_t count) {
  return msw::container::readStream(asHandle(handle), buffer, count);
}

// Reports 1 whatever happens, since the reader's result is not passed on. Duplicates still open
// are released along with the document.
int32_t MSW_API ioClose(ContainerHandle handle) {
  msw::container::closeContainer(asHandle(handle));
  return 1;
}

// A handle from ioOpen is refused with 0; that one must go to ioClose.
int32_t MSW_API ioCloseDuplicate(ContainerHandle handle) {
  return msw::container::closeDuplicateHandle(asHandle(handle));
}

// The name must match the selected stream; another name gives 0 and leaves the selection as it
// was.
int32_t MSW_API ioCloseStream(ContainerHandle handle, const char* name) {
  return msw::container::deselectStream(asHandle(handle), name);
}

// Success gives the stream's size, not a flag, so an empty stream looks the same as a failure to
// open.
int32_t MSW_API ioOpenObjectStream(ContainerHandle handle, const char* name,
                                   int32_t mode) {
  return msw::container::selectObjectStream(asHandle(handle), name, mode);
}

}  // namespace

extern "C" QZOLEFIO_EXPORT int32_t MSW_API qzolefioFill(ContainerIo* io) {
  if (io == nullptr) return 0;
  io->open = ioOpen;
  io->duplicate = ioDuplicate;
  io->openStream = ioOpenStream;
  io->seek = ioSeek;
  io->tell = ioTell;
  io->read = ioRead;
  io->close = ioClose;
  io->closeDuplicate = ioCloseDuplicate;
  io->closeStream = ioCloseStream;
  // Slots count from 0, so these hold 9 to 11 and openObjectStream stays at 12. Callers must not
  // call them.
  io->unused9 = nullptr;
  io->unused10 = nullptr;
  io->unused11 = nullptr;
  io->openObjectStream = ioOpenObjectStream;
  return 1;
}

// Works from the source, without an open handle; a null streamName asks about the file alone.
extern "C" QZOLEFIO_EXPORT int32_t MSW_API
qzolefioDiagnose(const ContainerSource* source, HostMemory* memory,
                 const char* streamName, char* reason, uint32_t reasonSize) {
  return msw::container::diagnoseContainer(source, memory, streamName, reason,
                                           reasonSize);
}

// Bytes handed over in result->data come from memory, and the caller must free them through it.
extern "C" QZOLEFIO_EXPORT int32_t MSW_API
qzolefioSalvageStream(const ContainerSource* source, HostMemory* memory,
                      const char* streamName, ContainerSalvage* result) {
  return msw::container::salvageStream(source, memory, streamName, result);
}

extern "C" QZOLEFIO_EXPORT int32_t MSW_API
qzolefioEntryTimes(const ContainerSource* source, HostMemory* memory,
                   const char* entryName, ContainerTimes* times) {
  return msw::container::entryTimes(source, memory, entryName, times);
}
