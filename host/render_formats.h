// The renderers behind makeRenderer, one per file.
#pragma once

#include <memory>

#include "host/renderer.h"

namespace msw::host {

std::unique_ptr<Renderer> makeTextRenderer(const RenderOptions& options,
                                           Output& output);
std::unique_ptr<Renderer> makeHtmlRenderer(const RenderOptions& options,
                                           Output& output);
std::unique_ptr<Renderer> makeMarkdownRenderer(const RenderOptions& options,
                                               Output& output);
std::unique_ptr<Renderer> makeTraceRenderer(const RenderOptions& options,
                                            Output& output);
std::unique_ptr<Renderer> makeRawRenderer(const RenderOptions& options,
                                          Output& output);

}  // namespace msw::host
