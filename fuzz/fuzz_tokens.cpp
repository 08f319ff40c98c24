// The host's token decoder alone. The first byte sets whether a column
// section is open; the rest is a token buffer as a plug-in might write it.
// The decoder must never read outside the buffer, must advance on every
// token it accepts and stop still on every one it refuses, and its trace
// must say the same as its token-by-token walk.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_checks.h"
#include "host/tokens/token_decoder.h"

using msw::host::DecodeState;
using msw::host::DecodeStatus;
using msw::host::Token;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool columnsOpen = (data[0] & 1) != 0;
  std::span<const uint8_t> buffer(data + 1, size - 1);

  DecodeState state;
  state.columnsOpen = columnsOpen;
  size_t offset = 0;
  size_t tokens = 0;
  std::string walked;
  DecodeStatus status = DecodeStatus::ok;
  for (;;) {
    Token token;
    const size_t before = offset;
    status = msw::host::decodeNext(buffer, offset, state, token);
    if (status != DecodeStatus::ok) {
      MSW_FUZZ_CHECK(offset == before, "offset moved on status %s",
                     msw::host::decodeStatusName(status));
      break;
    }
    ++tokens;
    MSW_FUZZ_CHECK(offset > before, "token of no bytes at %zu", before);
    MSW_FUZZ_CHECK(token.offset == before && token.size == offset - before,
                   "token at %zu claims offset %zu size %zu", before,
                   token.offset, token.size);
    MSW_FUZZ_CHECK(offset <= buffer.size(), "offset past the buffer");
    if (!token.bytes.empty()) {
      MSW_FUZZ_CHECK(
          token.bytes.data() >= buffer.data() &&
              token.bytes.data() + token.bytes.size() <= buffer.data() + offset,
          "token bytes outside the token at %zu", before);
    }
    walked += msw::host::formatToken(token);
    walked += '\n';
  }
  MSW_FUZZ_CHECK(status != DecodeStatus::end || offset == buffer.size(),
                 "end reported at %zu of %zu", offset, buffer.size());

  DecodeState again;
  again.columnsOpen = columnsOpen;
  std::string traced = msw::host::traceTokens(buffer, again);
  MSW_FUZZ_CHECK(traced.compare(0, walked.size(), walked) == 0,
                 "trace differs from the walk after %zu tokens", tokens);
  MSW_FUZZ_CHECK(again.columnsOpen == state.columnsOpen,
                 "trace leaves the column state different");
  return 0;
}
