// The text, HTML, Markdown, trace and raw renderers behind makeRenderer;
// trace and raw share trace_renderer.cpp. The office packages are in
// package_renderers.h.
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
