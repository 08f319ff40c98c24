// The text, HTML, Markdown, trace and raw writers behind makeWriter;
// trace and raw share trace_writer.cpp. The office packages are in
// package.h.
#pragma once

#include <memory>

#include "host/writers/writer.h"

namespace msw::host {

std::unique_ptr<Writer> makeTextWriter(const WriterOptions& options,
                                       Output& output);
std::unique_ptr<Writer> makeHtmlWriter(const WriterOptions& options,
                                       Output& output);
std::unique_ptr<Writer> makeMarkdownWriter(const WriterOptions& options,
                                           Output& output);
std::unique_ptr<Writer> makeTraceWriter(const WriterOptions& options,
                                        Output& output);
std::unique_ptr<Writer> makeRawWriter(const WriterOptions& options,
                                      Output& output);

}  // namespace msw::host
