// Run scans: SSE2 on x86 (every 64-bit x86 has it), eight bytes in a word
// elsewhere.
#include "host/model/text_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace msw::host {

namespace {

#if defined(__SSE2__)
inline size_t firstSet(unsigned mask) {
  return static_cast<size_t>(__builtin_ctz(mask));
}

// The block that holds the last bytes of `bytes` (fewer than 16 of them
// not yet looked at): the 16 that end them when there are as many, else
// all of them padded with `pad` after.
inline __m128i lastBlock(const uint8_t* bytes, size_t size, uint8_t pad) {
  if (size >= 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size - 16));
  }
  alignas(16) uint8_t block[16];
  std::memset(block, pad, sizeof block);
  std::memcpy(block, bytes, size);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(block));
}

// A lastBlock's hits made to count from the first of its `rest` bytes not
// yet looked at: in a block that ends the bytes, those before are dropped.
inline unsigned blockMask(int hits, size_t size, size_t rest) {
  const auto mask = static_cast<unsigned>(hits);
  return size >= 16 ? mask >> (16 - rest) : mask;
}
#else
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A high bit in each byte of `v` that equals `c`.
inline uint64_t bytesEqual(uint64_t v, uint8_t c) {
  const uint64_t x = v ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

// The index of the lowest flagged byte of a word loaded little-endian.
inline size_t firstFlagged(uint64_t flags) {
  size_t i = 0;
  while ((flags & 0x80) == 0) {
    flags >>= 8;
    ++i;
  }
  return i;
}
#endif

inline bool printable(uint8_t b) { return b >= 0x20 && b < 0x7F; }

inline bool escaped(char c) {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

inline bool marked(char c) {
  switch (c) {
    case '\\':
    case '`':
    case '*':
    case '_':
    case '[':
    case ']':
    case '<':
    case '>':
    case '|':
    case '~':
    case '&':
      return true;
    default:
      return false;
  }
}

#if defined(__SSE2__)
// Flags the bytes of `v` that may be marked: the exact ones but for '^'
// (5E), which lies among [ \ ] _ ` (5B to 60) and is told apart after.
inline unsigned maybeMarked(__m128i v) {
  const __m128i two = _mm_set1_epi8(2);
  const __m128i low = _mm_sub_epi8(v, _mm_set1_epi8(0x5B));
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(
          // < > and | ~ differ from 3E and 7E in the second bit only.
          _mm_cmpeq_epi8(_mm_or_si128(v, two), _mm_set1_epi8(0x3E)),
          _mm_cmpeq_epi8(_mm_or_si128(v, two), _mm_set1_epi8(0x7E))),
      _mm_or_si128(
          // 5B to 60: at most 5 above 5B.
          _mm_cmpeq_epi8(_mm_min_epu8(low, _mm_set1_epi8(5)), low),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8('*')))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

}  // namespace

size_t printableAsciiRun(const uint8_t* bytes, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  // Compared as signed bytes, 0x80 to 0xFF fall below 0x20 with the
  // controls.
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i above = _mm_set1_epi8(0x7E);
  for (; i + 16 <= size; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i bad =
        _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpgt_epi8(v, above));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
    if (mask != 0) return i + firstSet(mask);
  }
  if (i < size) {
    // The last few bytes in one more block: the 16 that end the bytes when
    // there are as many, else a copy padded with a control.
    const size_t rest = size - i;
    const __m128i v = lastBlock(bytes, size, 0);
    const __m128i bad =
        _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpgt_epi8(v, above));
    const unsigned mask = blockMask(_mm_movemask_epi8(bad), size, rest);
    return mask != 0 ? i + firstSet(mask) : size;
  }
#else
  for (; i + 8 <= size; i += 8) {
    const uint64_t v = load64(bytes + i);
    const uint64_t low = v & ~kHighs;
    // High bit of a byte set when it is 0x80 or more, below 0x20 (its low
    // seven bits plus 0x60 stay below 0x80) or 0x7F (plus 1 reaches 0x80).
    const uint64_t bad = (v | ~(low + kOnes * 0x60) | (low + kOnes)) & kHighs;
    if (bad != 0) return i + firstFlagged(bad);
  }
#endif
  while (i < size && printable(bytes[i])) ++i;
  return i;
}

size_t copyText(const uint8_t* bytes, size_t size, const Utf8Table& table,
                char*& out) {
  char* o = out;
  size_t i = 0;
  // One byte through the table; false at a byte that is not text.
  auto step = [&](uint8_t b) {
    const uint8_t length = table.length[b];
    if (length == 0) return false;
    std::memcpy(o, table.utf8[b], 4);
    o += length;
    return true;
  };
#if defined(__SSE2__)
  const __m128i control = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= size; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    // Signed, 0x80 and up compare below 0x20 too; the high mask takes them
    // out again.
    const unsigned stop =
        (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, control))) &
         ~high) |
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, del)));
    if ((high | stop) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      o += 16;
      continue;
    }
    // Runs between characters of two or three bytes are short: the block
    // goes through the table byte by byte, without a branch per kind.
    if (stop == 0 && table.highAllText) {
      for (size_t k = 0; k < 16; ++k) {
        const uint8_t b = bytes[i + k];
        std::memcpy(o, table.utf8[b], 4);
        o += table.length[b];
      }
      continue;
    }
    const size_t limit = stop == 0 ? 16 : firstSet(stop);
    for (size_t k = 0; k < limit; ++k) {
      if (!step(bytes[i + k])) {
        out = o;
        return i + k;
      }
    }
    if (limit != 16) {
      out = o;
      return i + limit;
    }
  }
#endif
  for (; i < size && step(bytes[i]); ++i) {
  }
  out = o;
  return i;
}

size_t unescapedRun(const char* text, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  // & (26) and ' (27) differ in the lowest bit, < (3C) and > (3E) in the
  // next: two compares find the four.
  const __m128i one = _mm_set1_epi8(1);
  const __m128i two = _mm_set1_epi8(2);
  const __m128i ampApos = _mm_set1_epi8('\'');
  const __m128i ltGt = _mm_set1_epi8('>');
  const __m128i quot = _mm_set1_epi8('"');
  for (; i + 16 <= size; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, one), ampApos),
                                  _mm_cmpeq_epi8(_mm_or_si128(v, two), ltGt)),
                     _mm_cmpeq_epi8(v, quot));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + firstSet(mask);
  }
  if (i < size) {
    // The last few bytes in one more block, padded with a byte that is not
    // escaped when there are fewer than 16 in all.
    const size_t rest = size - i;
    const __m128i v =
        lastBlock(reinterpret_cast<const uint8_t*>(text), size, 'a');
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, one), ampApos),
                                  _mm_cmpeq_epi8(_mm_or_si128(v, two), ltGt)),
                     _mm_cmpeq_epi8(v, quot));
    const unsigned mask = blockMask(_mm_movemask_epi8(hit), size, rest);
    return mask != 0 ? i + firstSet(mask) : size;
  }
#else
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  for (; i + 8 <= size; i += 8) {
    const uint64_t v = load64(bytes + i);
    const uint64_t hit = bytesEqual(v, '&') | bytesEqual(v, '<') |
                         bytesEqual(v, '>') | bytesEqual(v, '"') |
                         bytesEqual(v, '\'');
    if (hit != 0) return i + firstFlagged(hit);
  }
#endif
  while (i < size && !escaped(text[i])) ++i;
  return i;
}

size_t unmarkedRun(const char* text, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  while (i + 16 <= size) {
    unsigned mask = maybeMarked(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
    while (mask != 0) {
      const size_t at = i + firstSet(mask);
      if (marked(text[at])) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
  if (i < size) {
    const size_t rest = size - i;
    unsigned mask = blockMask(
        static_cast<int>(maybeMarked(lastBlock(bytes, size, 'a'))), size, rest);
    while (mask != 0) {
      const size_t at = i + firstSet(mask);
      if (marked(text[at])) return at;
      mask &= mask - 1;
    }
    return size;
  }
#endif
  while (i < size && !marked(text[i])) ++i;
  return i;
}

bool isC1Control(std::string_view utf8) {
  return utf8.size() == 2 && static_cast<uint8_t>(utf8[0]) == 0xC2 &&
         static_cast<uint8_t>(utf8[1]) >= 0x80 &&
         static_cast<uint8_t>(utf8[1]) < 0xA0;
}

std::string printableName(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<uint8_t>(text[i]);
    // The length of a well-formed UTF-8 sequence starting here, or 0.
    size_t length = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() ||
          (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
        length = 0;
      }
    }
    std::string_view piece = text.substr(i, length == 0 ? 1 : length);
    if (length == 0 || c < 0x20 || c == 0x7F || isC1Control(piece)) {
      // A lone byte of 0x80 to 0x9F is a C1 control to an 8-bit terminal.
      out.push_back('?');
    } else {
      out.append(piece);
    }
    i += piece.size();
  }
  return out;
}

}  // namespace msw::host
