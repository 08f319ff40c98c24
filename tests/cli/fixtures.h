// Documents for the command-line tests, composed like the examples and then
// damaged where a test needs it.
#pragma once

#include <string>
#include <vector>

#include "composer/wps_composer.h"

namespace msw::test {

inline tools::DocumentContent simpleContent(
    const std::string& text, tools::Variant variant = tools::Variant::fe06) {
  tools::DocumentContent doc;
  doc.variant = variant;
  doc.fonts = {{0, "Times New Roman"}};
  tools::CharFormat f;
  doc.body.run(text, f).endParagraph(tools::ParaFormat{});
  return doc;
}

inline std::vector<uint8_t> simpleDocument(const std::string& text) {
  return tools::composeDocument(simpleContent(text));
}

// The document with its "MN0" stream changed by `patch`.
template <typename Patch>
std::vector<uint8_t> patchedDocument(const tools::DocumentContent& doc,
                                     Patch patch) {
  std::vector<cfb::StreamSpec> streams = tools::composeStreams(doc);
  patch(streams[0].data);
  return cfb::writeCompoundFile(streams);
}

}  // namespace msw::test
