// Reader of compound files (versions 3 and 4) behind the container table.
//
// A handle from openContainer owns the file: the open file with a few blocks
// of its bytes (or the caller's buffer), the FAT's sector list, the mini FAT,
// the mini stream's sector list and the root storage's streams. Duplicates
// share that and add only their own selection. Every block comes from the
// HostMemory given to openContainer. Results follow the container table: 1 or
// 0, positions and counts, -1 on failure.
#ifndef MSW_CONTAINER_CFB_READER_H
#define MSW_CONTAINER_CFB_READER_H

#include <stdint.h>

#include "mswreader/abi.h"

namespace msw::container {

struct CfbHandle;

// Null for a source that cannot be read or is not a well-formed compound
// file, and when an allocation fails; nothing stays allocated then.
CfbHandle* openContainer(const ContainerSource* source, HostMemory* memory);

// Why `source`, or its stream `streamName` (null: the file only), cannot be
// opened: the checks of openContainer and selectStream, run afresh. One of
// the MSW_CONTAINER_* codes, with a short phrase in `reason`.
int32_t diagnoseContainer(const ContainerSource* source, HostMemory* memory,
                          const char* streamName, char* reason,
                          uint32_t reasonSize);

// Reads what a damaged file still gives of its stream `streamName` into a
// block of `memory` that the caller owns: the contract of
// qzolefioSalvageStream.
int32_t salvageStream(const ContainerSource* source, HostMemory* memory,
                      const char* streamName, ContainerSalvage* result);

// The creation and modification times of the root storage (`entryName`
// null) or of the named stream of the root: the contract of
// qzolefioEntryTimes.
int32_t entryTimes(const ContainerSource* source, HostMemory* memory,
                   const char* entryName, ContainerTimes* times);

// A second handle on the same file, with nothing selected; or null.
CfbHandle* duplicateHandle(CfbHandle* handle);

// Selects the named stream of the root storage at position 0. A failure
// leaves the handle's selection as it was.
int32_t selectStream(CfbHandle* handle, const char* name);

// Like selectStream for mode 2; the stream's size, or 0 on failure.
int32_t selectObjectStream(CfbHandle* handle, const char* name, int32_t mode);

int32_t seekStream(CfbHandle* handle, int32_t offset, int32_t origin);
int32_t tellStream(CfbHandle* handle);
int32_t readStream(CfbHandle* handle, void* buffer, int32_t count);

// Deselects the stream if it is the one named; 1 when it was.
int32_t deselectStream(CfbHandle* handle, const char* name);

// Releases a duplicate; 0 for null or for the handle from openContainer.
int32_t closeDuplicateHandle(CfbHandle* handle);

// Releases the file with every handle on it, duplicates included. Given a
// duplicate, releases only that one.
void closeContainer(CfbHandle* handle);

}  // namespace msw::container

#endif  // MSW_CONTAINER_CFB_READER_H
