// Pictures decoded for the page: each kind of picture data to a Cairo
// surface, at most kMaxPicturePixels, whatever the data claims. JPEG keeps
// its own bytes (the page embeds them as they are); PNG goes through
// Cairo, GIF and BMP through gdk-pixbuf, WMF with libwmf in a helper
// process (pdf_metafile.h); EMF is not drawn.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <span>
#include <string>

#include "host/model/document_model.h"

namespace msw::host {

// The most pixels a decoded picture may have (4 bytes each in memory).
inline constexpr uint64_t kMaxPicturePixels = 4u * 1024 * 1024;
// A JPEG keeps its own bytes, and its stand-in surface is never filled.
inline constexpr uint64_t kMaxJpegPixels = 16u * 1024 * 1024;

struct DecodedPicture {
  cairo_surface_t* surface = nullptr;  // owned; null when not drawable
  int width = 0, height = 0;
  std::string error;  // why not, when `surface` is null
  DecodedPicture() = default;
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;
  ~DecodedPicture() {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

// Decodes `data` of `type`; the surface keeps what it needs of `data`.
void decodePicture(MediaType type, std::span<const uint8_t> data,
                   DecodedPicture& picture);

}  // namespace msw::host
