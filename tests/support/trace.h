// Token streams as text, one token a line, through the host's decoder:
//   EXPECT_EQ(trace(out), "TEXT \"ab\"\nPARA_END\n");
// A decoding error ends the text with `ERROR <status> at <offset>`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/tokens/token_decoder.h"

namespace msw::test {

// With a fresh DecodeState (no column section open).
std::string trace(std::span<const uint8_t> tokens);
// Carrying the column state across fills and streams of one document.
std::string trace(std::span<const uint8_t> tokens, host::DecodeState& state);

// "00 03 00 00 00 61", for assertion messages.
std::string hex(std::span<const uint8_t> bytes);
// Bytes from a list of small integers: bytesOf({0x0A, 0x03, 0x00}).
std::vector<uint8_t> bytesOf(std::initializer_list<int> values);
// The bytes of a string, without its NUL.
std::vector<uint8_t> bytesOf(const std::string& text);

}  // namespace msw::test
