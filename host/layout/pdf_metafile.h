// Windows metafiles drawn to pixels by a helper process, mswwmf (beside the
// PDF module), with libwmf: a hostile metafile can crash, loop or eat
// memory there, under the limits below, without touching the conversion.
// The helper is started fresh (fork and exec), not merely forked, because
// the conversion runs on several threads, and a child forked from one may
// only make system calls.
//
// The exchange: the metafile on the helper's standard input, the wanted
// width and height as its two arguments; back on its standard output a
// MetafileReply and then height rows of width premultiplied ARGB pixels,
// each a native 32-bit word (Cairo's ARGB32), rows packed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace msw::host {

// The most pixels a metafile is drawn to: several fit one page's bound.
inline constexpr uint64_t kMaxMetafilePixels = 1u << 20;
// The longest side drawn (Cairo takes no more than 32767).
inline constexpr uint32_t kMaxMetafileSide = 8192;
// The largest metafile handed to the helper.
inline constexpr uint64_t kMaxMetafileBytes = 16u * 1024 * 1024;
// Drawn at this many pixels an inch of its natural size, or fewer.
inline constexpr int kMetafileDpi = 150;
// The helper's limits: processor seconds and address space.
inline constexpr unsigned kMetafileCpuSeconds = 4;
inline constexpr uint64_t kMetafileAddressBytes = 512u * 1024 * 1024;
// Past this the helper is stopped, even if it uses no processor time.
inline constexpr int kMetafileWaitMilliseconds = 30000;

inline constexpr char kMetafileMagic[8] = {'M', 'S', 'W', 'W',
                                           'M', 'F', '1', 0};

struct MetafileReply {
  char magic[8];
  uint32_t width, height;
};

// The helper's exit statuses other than 0.
inline constexpr int kMetafileNoFaces = 3;   // the library has no faces
inline constexpr int kMetafileUndrawn = 4;   // the library failed
inline constexpr int kMetafileBadInput = 5;  // arguments or input refused

// Draws `data` at `width` × `height` into `pixels` (rows `stride` bytes
// apart) through the helper; false with `error` set when it could not,
// `pixels` then holding anything.
bool drawMetafile(std::span<const uint8_t> data, uint32_t width,
                  uint32_t height, unsigned char* pixels, size_t stride,
                  std::string& error);

}  // namespace msw::host
