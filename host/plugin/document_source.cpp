// The record a document source hands to the reader and the container.
#include "host/plugin/document_source.h"

namespace msw::host {

ContainerSource DocumentSource::record() const {
  ContainerSource s{};
  if (inMemory) {
    s.kind = MSW_SOURCE_MEMORY;
    s.data = memory.data();
    s.size = static_cast<uint32_t>(memory.size());
  } else {
    s.kind = MSW_SOURCE_PATH;
    s.path = path.c_str();
  }
  return s;
}

}  // namespace msw::host
