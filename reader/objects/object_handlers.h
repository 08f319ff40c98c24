// The object-stream handlers registered with the host (callback kind 2).
#pragma once

#include "mswreader/abi.h"

namespace msw {

int32_t MSW_API objectOpen(HostStream* stream);
int32_t MSW_API objectRead(HostStream* stream, void* buffer, int32_t count);
int32_t MSW_API objectSeek(HostStream* stream, int32_t offset, int32_t origin);
int32_t MSW_API objectTell(HostStream* stream);
int32_t MSW_API objectClose(HostStream* stream);

}  // namespace msw
