// The host callback: kind 1 registers a font (the host answers with an id
// from 1, so TK_FONT carries the registry index), kind 2 hands over the
// object-stream handlers, which the host copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mswreader/abi.h"

namespace msw::host {

class DocumentCallbacks {
 public:
  // The function and cookie to give to mswAllocateContext.
  static int32_t MSW_API callback(HostCookie cookie, int32_t kind,
                                  void* record);
  HostCookie cookie() { return this; }

  // Face names in registration order; TK_FONT's value is an index into this
  // (-1 for a font the document never named). Bytes as the document has
  // them, in its code page.
  const std::vector<std::string>& fonts() const { return fonts_; }
  // The face name for a TK_FONT value, or null when it names none.
  const std::string* font(int64_t index) const;

  bool haveHandlers() const { return haveHandlers_; }
  const ObjectStreamHandlers& handlers() const { return handlers_; }
  int unknownCalls() const { return unknownCalls_; }

 private:
  int32_t registerFont(const uint8_t* logfont);

  std::vector<std::string> fonts_;
  ObjectStreamHandlers handlers_{};
  bool haveHandlers_ = false;
  int unknownCalls_ = 0;
};

}  // namespace msw::host
