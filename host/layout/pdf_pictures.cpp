#include "host/layout/pdf_pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/layout/pdf_metafile.h"

namespace msw::host {

namespace {

uint32_t be32(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 |
         d[at + 3];
}

bool tooLarge(uint64_t width, uint64_t height) {
  return width == 0 || height == 0 || width > kMaxPicturePixels ||
         height > kMaxPicturePixels || width * height > kMaxPicturePixels;
}

uint32_t le32(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(d[at]) | d[at + 1] << 8 | d[at + 2] << 16 |
         static_cast<uint32_t>(d[at + 3]) << 24;
}
uint32_t le16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(d[at]) | d[at + 1] << 8;
}

// What the decoder would be asked to take from a bitmap or GIF header,
// checked before it sees the data: its loaders size their buffers from
// the header's words.
bool plausibleBmp(std::span<const uint8_t> d) {
  if (d.size() < 26) return false;
  const uint32_t header = le32(d, 14);
  static const uint32_t kHeaders[] = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kHeaders), std::end(kHeaders), header) ==
          std::end(kHeaders) ||
      header > d.size() - 14 || le32(d, 10) > d.size()) {
    return false;
  }
  // The loader sizes its colour table from the count the header gives.
  if (header >= 40) {
    const uint32_t colours = le32(d, 46);
    if (colours > 256 || 14 + header + colours * 4 > d.size()) return false;
  }
  uint64_t width = 0, height = 0;
  if (header == 12) {
    width = le16(d, 18);
    height = le16(d, 20);
  } else {
    const auto w = static_cast<int32_t>(le32(d, 18));
    const auto h = static_cast<int32_t>(le32(d, 22));
    width = static_cast<uint64_t>(w < 0 ? -static_cast<int64_t>(w) : w);
    height = static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h);
  }
  return !tooLarge(width, height);
}

bool plausibleGif(std::span<const uint8_t> d) {
  return d.size() >= 13 && !tooLarge(le16(d, 6), le16(d, 8));
}

struct PngRead {
  std::span<const uint8_t> data;
  size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngRead*>(closure);
  if (length > r->data.size() - r->at) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

void decodePng(std::span<const uint8_t> data, DecodedPicture& picture) {
  if (data.size() < 24) {
    picture.error = "a PNG too short to hold its header";
    return;
  }
  if (tooLarge(be32(data, 16), be32(data, 20))) {
    picture.error = "a PNG of more pixels than a page picture may have";
    return;
  }
  PngRead read{data, 0};
  cairo_surface_t* s =
      cairo_image_surface_create_from_png_stream(readPng, &read);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    picture.error = "a PNG that cannot be decoded";
    return;
  }
  picture.surface = s;
  picture.width = cairo_image_surface_get_width(s);
  picture.height = cairo_image_surface_get_height(s);
}

// The size a JPEG's first frame header states.
bool jpegFrame(std::span<const uint8_t> d, int& width, int& height,
               int& components) {
  size_t at = 2;
  while (at + 4 <= d.size()) {
    if (d[at] != 0xFF) return false;
    uint8_t marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
    if (length < 2 || length > d.size() - at - 2) return false;
    bool frame = (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                  marker != 0xC8 && marker != 0xCC);
    if (frame) {
      if (length < 8) return false;
      height = d[at + 5] << 8 | d[at + 6];
      width = d[at + 7] << 8 | d[at + 8];
      components = d[at + 9];
      return width > 0 && height > 0;
    }
    at += 2 + length;
  }
  return false;
}

void decodeJpeg(std::span<const uint8_t> data, DecodedPicture& picture) {
  int width = 0, height = 0, components = 0;
  if (!jpegFrame(data, width, height, components) ||
      (components != 1 && components != 3)) {
    picture.error = "a JPEG whose frame header cannot be read";
    return;
  }
  // The page takes the JPEG's own bytes; the surface only stands for them.
  // Cairo wants it at the JPEG's size, but never fills or reads it, so its
  // zeroed pages are not touched.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
      kMaxJpegPixels) {
    picture.error = "a JPEG of more pixels than a page picture may have";
    return;
  }
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // The page is written after the paragraph is gone: the surface keeps a
  // copy of the bytes.
  auto* copy = static_cast<unsigned char*>(std::malloc(data.size()));
  if (copy != nullptr) std::memcpy(copy, data.data(), data.size());
  if (copy == nullptr ||
      cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, copy, data.size(),
                                  std::free, copy) != CAIRO_STATUS_SUCCESS) {
    std::free(copy);
    cairo_surface_destroy(s);
    picture.error = "a JPEG the page cannot take";
    return;
  }
  picture.surface = s;
  picture.width = width;
  picture.height = height;
}

struct SizeCheck {
  bool tooLarge = false;
};

void sizePrepared(GdkPixbufLoader* loader, int width, int height,
                  gpointer data) {
  if (tooLarge(static_cast<uint64_t>(width > 0 ? width : 0),
               static_cast<uint64_t>(height > 0 ? height : 0))) {
    static_cast<SizeCheck*>(data)->tooLarge = true;
    // Decode as little as the loader allows; the result is thrown away.
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

void decodePixbuf(const char* kind, std::span<const uint8_t> data,
                  DecodedPicture& picture) {
  const bool bmp = std::strcmp(kind, "bmp") == 0;
  if (bmp ? !plausibleBmp(data) : !plausibleGif(data)) {
    picture.error = std::string("a ") + kind +
                    " whose header cannot be right or claims more pixels "
                    "than a page picture may have";
    return;
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(kind, &error);
  if (loader == nullptr) {
    if (error != nullptr) g_error_free(error);
    picture.error = std::string("no ") + kind + " decoder installed";
    return;
  }
  SizeCheck check;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &check);
  bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &error);
  if (error != nullptr) g_clear_error(&error);
  ok = gdk_pixbuf_loader_close(loader, &error) && ok;
  if (error != nullptr) g_clear_error(&error);
  GdkPixbuf* pixbuf =
      ok && !check.tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    picture.error = check.tooLarge
                        ? std::string(
                              "a picture of more pixels than a page "
                              "picture may have")
                        : std::string("a ") + kind + " that cannot be decoded";
    return;
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (tooLarge(static_cast<uint64_t>(width), static_cast<uint64_t>(height)) ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) {
    g_object_unref(loader);
    picture.error = std::string("a ") + kind + " of a kind not drawn";
    return;
  }
  cairo_surface_t* s = cairo_image_surface_create(
      alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    g_object_unref(loader);
    picture.error = "no memory for the picture";
    return;
  }
  cairo_surface_flush(s);
  const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
  unsigned char* out = cairo_image_surface_get_data(s);
  const int outStride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    const guchar* row = in + static_cast<size_t>(y) * stride;
    auto* dest =
        reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * outStride);
    for (int x = 0; x < width; ++x) {
      const guchar* px = row + static_cast<size_t>(x) * channels;
      uint32_t a = alpha ? px[3] : 255;
      // Cairo wants premultiplied alpha.
      uint32_t r = px[0] * a / 255, g = px[1] * a / 255, b = px[2] * a / 255;
      dest[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(s);
  g_object_unref(loader);
  picture.surface = s;
  picture.width = width;
  picture.height = height;
}

// The pixels a metafile is drawn to: its natural size at kMetafileDpi, made
// smaller, keeping its shape, to stay within the metafile bounds.
bool metafileRaster(std::span<const uint8_t> data, uint32_t& width,
                    uint32_t& height) {
  const Size natural = naturalSize(MediaType::wmf, data);
  if (natural.width <= 0 || natural.height <= 0) return false;
  double w = static_cast<double>(natural.width) * kMetafileDpi / 1440.0;
  double h = static_cast<double>(natural.height) * kMetafileDpi / 1440.0;
  const double cap = static_cast<double>(kMaxMetafilePixels);
  if (w * h > cap) {
    const double shrink = std::sqrt(cap / (w * h));
    w *= shrink;
    h *= shrink;
  }
  const double side = kMaxMetafileSide;
  if (w > side) {
    h = h * side / w;
    w = side;
  }
  if (h > side) {
    w = w * side / h;
    h = side;
  }
  width = static_cast<uint32_t>(std::clamp(std::floor(w), 1.0, side));
  height = static_cast<uint32_t>(std::clamp(std::floor(h), 1.0, side));
  return uint64_t{width} * height <= kMaxMetafilePixels;
}

// A Windows metafile, drawn by the helper process (pdf_metafile.h).
void decodeWmf(std::span<const uint8_t> data, DecodedPicture& picture) {
  uint32_t width = 0, height = 0;
  if (!metafileRaster(data, width, height)) {
    picture.error = "a Windows metafile whose header gives it no size";
    return;
  }
  cairo_surface_t* s = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    picture.error = "no memory for the picture";
    return;
  }
  cairo_surface_flush(s);
  std::string error;
  if (!drawMetafile(data, width, height, cairo_image_surface_get_data(s),
                    static_cast<size_t>(cairo_image_surface_get_stride(s)),
                    error)) {
    cairo_surface_destroy(s);
    picture.error = error;
    return;
  }
  cairo_surface_mark_dirty(s);
  picture.surface = s;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
}

}  // namespace

void decodePicture(MediaType type, std::span<const uint8_t> data,
                   DecodedPicture& picture) {
  switch (type) {
    case MediaType::png:
      decodePng(data, picture);
      return;
    case MediaType::jpeg:
      decodeJpeg(data, picture);
      return;
    case MediaType::gif:
      decodePixbuf("gif", data, picture);
      return;
    case MediaType::bmp:
      decodePixbuf("bmp", data, picture);
      return;
    case MediaType::wmf:
      decodeWmf(data, picture);
      return;
    case MediaType::emf:
      picture.error = "an enhanced metafile, not drawn in PDF";
      return;
    default:
      picture.error = "not a picture";
      return;
  }
}

}  // namespace msw::host
