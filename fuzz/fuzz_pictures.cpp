// The picture decoding path of the PDF pages: the first byte picks the kind
// (PNG, JPEG, GIF, BMP), the rest is the picture's data, decoded as a page
// decodes it and drawn, scaled, onto a small surface.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/layout/pdf_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using msw::host::MediaType;
  if (size < 1) return 0;
  static const MediaType kKinds[] = {MediaType::png, MediaType::jpeg,
                                     MediaType::gif, MediaType::bmp};
  const MediaType kind = kKinds[data[0] % 4];
  std::span<const uint8_t> picture(data + 1, size - 1);
  msw::host::DecodedPicture decoded;
  msw::host::decodePicture(kind, picture, decoded);
  if (decoded.surface == nullptr) return 0;
  cairo_surface_t* page =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(page);
  cairo_scale(cr, 32.0 / decoded.width, 32.0 / decoded.height);
  cairo_set_source_surface(cr, decoded.surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(page);
  return 0;
}
