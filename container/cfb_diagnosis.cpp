// Faults as the caller hears of them: the result code and phrase of each
// cause, and diagnoseContainer, which runs the checks of open and select
// afresh to name the first fault met.
#include <string.h>

#include "container/cfb_internal.h"
#include "container/cfb_reader.h"

namespace msw::container {

using namespace detail;

namespace detail {

int32_t faultCode(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return MSW_CONTAINER_OK;
    case Fault::kNoSource:
    case Fault::kSystem:
    case Fault::kShrank:
    case Fault::kTooLarge:
      return MSW_CONTAINER_UNREADABLE;
    case Fault::kNotRegular:
      return MSW_CONTAINER_NOT_REGULAR;
    case Fault::kNoSignature:
      return MSW_CONTAINER_NOT_COMPOUND;
    case Fault::kNoAllocator:
    case Fault::kNoMemory:
      return MSW_CONTAINER_NO_MEMORY;
    case Fault::kNoStream:
      return MSW_CONTAINER_NO_STREAM;
    case Fault::kStreamTooLarge:
    case Fault::kStreamLoops:
    case Fault::kStreamFree:
    case Fault::kStreamOutside:
    case Fault::kStreamShort:
    case Fault::kStreamPastFile:
    case Fault::kMiniLoops:
    case Fault::kMiniFree:
    case Fault::kMiniOutside:
    case Fault::kMiniShort:
    case Fault::kMiniPastMiniStream:
      return MSW_CONTAINER_STREAM_DAMAGED;
    default:
      return MSW_CONTAINER_DAMAGED;
  }
}

namespace {

// Phrases whose subject is the file or the stream, so that a caller can put
// them after "is damaged: ".
const char* faultPhrase(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "no fault found";
    case Fault::kNoSource:
      return "no source to read";
    case Fault::kNoAllocator:
      return "no allocator to take memory from";
    case Fault::kSystem:
      return "the system refused to read it";
    case Fault::kShrank:
      return "the file shrank while it was read";
    case Fault::kTooLarge:
      return "the file is larger than 4 GiB";
    case Fault::kNotRegular:
      return "not a regular file";
    case Fault::kNoSignature:
      return "no compound-file signature";
    case Fault::kNoMemory:
      return "out of memory";
    case Fault::kHeaderCut:
      return "its header is cut short";
    case Fault::kByteOrder:
      return "its header's byte-order mark is wrong";
    case Fault::kVersion:
      return "its header names an unknown version or sector size";
    case Fault::kMiniSectorSize:
      return "its header names mini sectors other than 64 bytes";
    case Fault::kMiniCutoff:
      return "its header names a mini-stream cutoff other than 4096 bytes";
    case Fault::kNoFat:
      return "its header lists no FAT sectors";
    case Fault::kFatCount:
      return "its header counts more FAT sectors than the file holds";
    case Fault::kDifatCount:
      return "its header counts more DIFAT sectors than the file holds";
    case Fault::kFatListShort:
      return "its DIFAT lists fewer FAT sectors than the header counts";
    case Fault::kFatSectorOutside:
      return "its FAT has a sector outside the file";
    case Fault::kDifatOutside:
      return "its DIFAT chain leaves the file";
    case Fault::kDirLoops:
      return "its directory chain loops";
    case Fault::kDirFree:
      return "its directory chain runs into a free sector";
    case Fault::kDirOutside:
      return "its directory chain leaves the file";
    case Fault::kNoDirectory:
      return "it has no directory";
    case Fault::kNoRoot:
      return "its first directory entry is not the root";
    case Fault::kMiniStreamTooLarge:
      return "its mini stream is larger than 4 GiB";
    case Fault::kMiniStreamLoops:
      return "its mini stream's sector chain loops";
    case Fault::kMiniStreamFree:
      return "its mini stream's sector chain runs into a free sector";
    case Fault::kMiniStreamOutside:
      return "its mini stream's sector chain leaves the file";
    case Fault::kMiniStreamShort:
      return "its mini stream is longer than its sector chain";
    case Fault::kMiniStreamPastFile:
      return "its mini stream lies beyond the end of the file";
    case Fault::kMiniFatLoops:
      return "its mini FAT's sector chain loops";
    case Fault::kMiniFatFree:
      return "its mini FAT's sector chain runs into a free sector";
    case Fault::kMiniFatOutside:
      return "its mini FAT's sector chain leaves the file";
    case Fault::kTreeOutside:
      return "its directory tree links outside the directory";
    case Fault::kTreeTwice:
      return "its directory tree reaches an entry twice";
    case Fault::kTreeUnused:
      return "its directory tree links to an unused entry";
    case Fault::kTreeUnknownType:
      return "its directory tree holds an entry of unknown type";
    case Fault::kNameTooLong:
      return "its directory holds a name longer than its field";
    case Fault::kNameOdd:
      return "its directory holds a name of odd length";
    case Fault::kNoStream:
      return "no stream of that name";
    case Fault::kStreamTooLarge:
      return "its size is above 2 GiB";
    case Fault::kStreamLoops:
      return "its sector chain loops";
    case Fault::kStreamFree:
      return "its sector chain runs into a free sector";
    case Fault::kStreamOutside:
      return "its sector chain leaves the file";
    case Fault::kStreamShort:
      return "its size lies beyond the end of its sector chain";
    case Fault::kStreamPastFile:
      return "its size lies beyond the end of the file";
    case Fault::kMiniLoops:
      return "its mini-FAT chain loops";
    case Fault::kMiniFree:
      return "its mini-FAT chain runs into a free sector";
    case Fault::kMiniOutside:
      return "its mini-FAT chain leaves the mini stream";
    case Fault::kMiniShort:
      return "its size lies beyond the end of its mini-FAT chain";
    case Fault::kMiniPastMiniStream:
      return "its size lies beyond the end of the mini stream";
    case Fault::kFatSectorMissing:
      return "a sector of its FAT is missing, so the sectors it covers were "
             "taken in order";
    case Fault::kStreamOffTree:
      return "its directory tree does not reach the stream";
    case Fault::kMiniFatSectorMissing:
      return "a sector of its mini FAT is missing, so the mini sectors it "
             "covers were taken in order";
  }
  return "unknown fault";
}

}  // namespace

void writeReason(const Failure& why, char* reason, uint32_t reasonSize) {
  if (reason == nullptr || reasonSize == 0) return;
  const char* phrase = faultPhrase(why.fault);
  if (why.fault == Fault::kSystem) {
    const char* system = strerror(why.systemError);
    if (system != nullptr && system[0] != '\0') phrase = system;
  }
  size_t length = strlen(phrase);
  if (length >= reasonSize) length = reasonSize - 1;
  memcpy(reason, phrase, length);
  reason[length] = '\0';
}

}  // namespace detail

int32_t diagnoseContainer(const ContainerSource* source, HostMemory* memory,
                          const char* streamName, char* reason,
                          uint32_t reasonSize) {
  Failure why{};
  CfbHandle* handle = openFile(source, memory, &why);
  if (handle != nullptr) {
    int32_t size = 0;
    if (streamName != nullptr) select(handle, streamName, &size, &why);
    closeContainer(handle);
  }
  writeReason(why, reason, reasonSize);
  return faultCode(why.fault);
}

}  // namespace msw::container
