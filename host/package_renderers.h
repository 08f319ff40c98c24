// The office-package renderers: ODT and DOCX written from the document
// model, each as one ZIP stream to the Output.
#pragma once

#include <memory>

#include "host/renderer.h"

namespace msw::host {

std::unique_ptr<Renderer> makeOdtRenderer(const RenderOptions& options,
                                          Output& output);
std::unique_ptr<Renderer> makeDocxRenderer(const RenderOptions& options,
                                           Output& output);

}  // namespace msw::host
