// Small helpers shared by the text-loop tests: expected trace lines and the
// usual property records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/tokens/token_decoder.h"
#include "support/doc_builder.h"
#include "support/reader_harness.h"

namespace msw::test {

// The trace line of TK_TEXT with these bytes, in the decoder's own words.
inline std::string textLine(const std::string& bytes) {
  host::Token token;
  token.code = TK_TEXT;
  token.bytes = std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return host::formatToken(token) + "\n";
}

// The trace without its leading TK_PAGE_LAYOUT line, for cases about what
// follows it.
inline std::string afterLayout(const std::string& trace) {
  if (trace.rfind("PAGE_LAYOUT", 0) != 0) return trace;
  const size_t eol = trace.find('\n');
  return eol == std::string::npos ? std::string() : trace.substr(eol + 1);
}

// The layout line of a default FE04 document (the real files' record) and of
// an FE06 document without a layout block.
inline std::string fe04Layout(int headerMode = -1, int footerMode = -1) {
  return "PAGE_LAYOUT 12240 15840 1800 1440 1800 1440 header=" +
         std::to_string(headerMode) + " footer=" + std::to_string(footerMode) +
         "\n";
}
inline std::string fe06Layout(int headerMode = -1, int footerMode = -1) {
  return "PAGE_LAYOUT 0 0 0 0 0 0 header=" + std::to_string(headerMode) +
         " footer=" + std::to_string(footerMode) + "\n";
}

// Paragraph codes: spacingA (code 22), the flag (code 21), one tab stop of
// file kind 1 with leader '.' at 2880 (code 15).
inline std::vector<uint8_t> spacingCode(uint16_t a) {
  return {0x16, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)};
}
inline std::vector<uint8_t> flagCode(uint16_t v) {
  return {0x15, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline std::vector<uint8_t> dottedTabCode() {
  return {0x0F, 0x05, 0x00, 0x01, 0x40, 0x0B, 0x09};
}

// Character properties: font number and size byte (size = byte / 2).
inline std::vector<uint8_t> fontProps(uint8_t font, uint8_t sizeByte) {
  return {0x00, 0x00, font, 0x00, sizeByte};
}

inline std::string repeat(size_t n, char c) { return std::string(n, c); }

// Test names of parameterised cases from their `name` member.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

}  // namespace msw::test
