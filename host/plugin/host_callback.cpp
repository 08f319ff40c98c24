// Font registry and handler record.
#include "host/plugin/host_callback.h"

#include <cstring>

namespace msw::host {

namespace {
// A document names at most 256 fonts; a reader that registers far more is
// not to be followed into unbounded memory.
constexpr size_t kMaxFonts = 4096;
}  // namespace

int32_t MSW_API DocumentCallbacks::callback(HostCookie cookie, int32_t kind,
                                            void* record) {
  auto* self = static_cast<DocumentCallbacks*>(cookie);
  if (self == nullptr || record == nullptr) return 0;
  switch (kind) {
    case MSW_CALLBACK_FONT:
      return self->registerFont(static_cast<const uint8_t*>(record));
    case MSW_CALLBACK_OBJECT_HANDLERS:
      // The record lives only for this call.
      std::memcpy(&self->handlers_, record, sizeof self->handlers_);
      self->haveHandlers_ = true;
      return 1;
    default:
      ++self->unknownCalls_;
      return 0;
  }
}

int32_t DocumentCallbacks::registerFont(const uint8_t* logfont) {
  if (fonts_.size() >= kMaxFonts) return 0;
  // The face name is at most 31 bytes and a NUL; the NUL is not trusted.
  const uint8_t* face = logfont + MSW_LOGFONT_FACE_OFFSET;
  size_t length = 0;
  while (length < MSW_LOGFONT_FACE_BYTES - 1 && face[length] != 0) ++length;
  fonts_.emplace_back(reinterpret_cast<const char*>(face), length);
  return static_cast<int32_t>(fonts_.size());
}

const std::string* DocumentCallbacks::font(int64_t index) const {
  if (index < 0 || index >= static_cast<int64_t>(fonts_.size())) {
    return nullptr;
  }
  return &fonts_[static_cast<size_t>(index)];
}

}  // namespace msw::host
