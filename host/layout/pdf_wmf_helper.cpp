// mswwmf: draws one placeable Windows metafile to pixels with libwmf, for
// the PDF pages (see pdf_metafile.h for the exchange). Run only by the PDF
// module, under its limits; it ends with _exit, so that nothing of the
// library's is torn down or checked for leaks on the way out.
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/layout/pdf_metafile.h"

namespace {

using namespace msw::host;

// Where Debian's libwmf takes its faces from.
constexpr const char* kFaces = "/usr/share/fonts/type1/urw-base35";

bool writeAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readInput(std::vector<unsigned char>& data) {
  unsigned char buffer[65536];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (data.size() + static_cast<size_t>(n) > kMaxMetafileBytes) return false;
    data.insert(data.end(), buffer, buffer + n);
  }
}

bool side(const char* text, uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v == 0 ||
      v > kMaxMetafileSide) {
    return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

int run(int argc, char** argv) {
  uint32_t width = 0, height = 0;
  std::vector<unsigned char> data;
  if (argc != 3 || !side(argv[1], width) || !side(argv[2], height) ||
      uint64_t{width} * height > kMaxMetafilePixels || !readInput(data) ||
      data.size() < 22) {
    return kMetafileBadInput;
  }
  // The library prints what it finds wrong on standard output, even when
  // asked not to: the reply goes out on a copy of it, and the library's
  // words where its errors go.
  const int out = ::dup(1);
  if (out < 0 || ::dup2(2, 1) < 0) return kMetafileBadInput;
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL |
                              WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    return kMetafileUndrawn;
  }
  wmfD_Rect bounds{};
  if (wmf_mem_open(api, data.data(), static_cast<long>(data.size())) !=
          wmf_E_None ||
      wmf_scan(api, 0, &bounds) != wmf_E_None) {
    // Without any face of its own the library draws no metafile at all.
    return ::access(kFaces, R_OK) == 0 ? kMetafileUndrawn : kMetafileNoFaces;
  }
  // The scan gives the bounds of what is drawn, in points from the
  // frame's corner; the picture is the whole frame the placeable header
  // states, margins and all.
  const auto word = [&data](size_t at) {
    return static_cast<int16_t>(data[at] | data[at + 1] << 8);
  };
  const double perInch = static_cast<uint16_t>(word(14));
  if (perInch == 0) return kMetafileBadInput;
  bounds.TL.x = bounds.TL.y = 0;
  bounds.BR.x =
      static_cast<float>(std::abs(word(10) - word(6)) * 72.0 / perInch);
  bounds.BR.y =
      static_cast<float>(std::abs(word(12) - word(8)) * 72.0 / perInch);
  if (bounds.BR.x <= 0 || bounds.BR.y <= 0) return kMetafileBadInput;
  wmf_gd_t* device = WMF_GD_GetData(api);
  device->type = wmf_gd_image;
  device->width = width;
  device->height = height;
  device->bbox = bounds;
  if (wmf_play(api, 0, &bounds) != wmf_E_None || device->gd_image == nullptr) {
    return kMetafileUndrawn;
  }
  // Rows of the drawing's true-colour pixels: 0x7F is fully transparent.
  const int* pixels = wmf_gd_image_pixels(device->gd_image);
  if (pixels == nullptr) return kMetafileUndrawn;
  MetafileReply head{};
  std::memcpy(head.magic, kMetafileMagic, sizeof head.magic);
  head.width = width;
  head.height = height;
  if (!writeAll(out, &head, sizeof head)) return kMetafileUndrawn;
  std::vector<uint32_t> row(width);
  for (uint32_t y = 0; y < height; ++y) {
    const int* line = pixels + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      const auto p = static_cast<uint32_t>(line[x]);
      const uint32_t a = 255 - ((p >> 24 & 0x7F) * 255 + 63) / 127;
      // Cairo wants premultiplied alpha.
      const uint32_t r = (p >> 16 & 0xFF) * a / 255,
                     g = (p >> 8 & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
      row[x] = a << 24 | r << 16 | g << 8 | b;
    }
    if (!writeAll(out, row.data(), row.size() * 4)) return kMetafileUndrawn;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { ::_exit(run(argc, argv)); }
