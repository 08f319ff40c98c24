// Token decoder. Every read goes through Cursor, which refuses to pass the
// end of the buffer, so a lying plug-in can only make a token fail.
#include "host/tokens/token_decoder.h"

#include <cstdio>

#include "mswreader/abi.h"

namespace msw::host {
namespace {

// An object index is a u32 in decimal.
constexpr size_t kMaxObjectDigits = 10;

class Cursor {
 public:
  Cursor(std::span<const uint8_t> buffer, size_t offset)
      : buffer_(buffer), offset_(offset) {}

  bool has(size_t count) const { return count <= buffer_.size() - offset_; }
  size_t offset() const { return offset_; }

  bool u8(uint8_t& value) {
    if (!has(1)) return false;
    value = buffer_[offset_++];
    return true;
  }
  bool u32(uint32_t& value) {
    if (!has(4)) return false;
    value = static_cast<uint32_t>(buffer_[offset_]) |
            static_cast<uint32_t>(buffer_[offset_ + 1]) << 8 |
            static_cast<uint32_t>(buffer_[offset_ + 2]) << 16 |
            static_cast<uint32_t>(buffer_[offset_ + 3]) << 24;
    offset_ += 4;
    return true;
  }
  bool i32(int64_t& value) {
    uint32_t raw = 0;
    if (!u32(raw)) return false;
    value = static_cast<int32_t>(raw);
    return true;
  }
  bool u32v(int64_t& value) {
    uint32_t raw = 0;
    if (!u32(raw)) return false;
    value = raw;
    return true;
  }
  // Bytes already passed over.
  std::span<const uint8_t> slice(size_t from, size_t count) const {
    return buffer_.subspan(from, count);
  }
  bool bytes(size_t count, std::span<const uint8_t>& out) {
    if (!has(count)) return false;
    out = buffer_.subspan(offset_, count);
    offset_ += count;
    return true;
  }

 private:
  std::span<const uint8_t> buffer_;
  size_t offset_;
};

// Four bytes the caller has checked are there, as a little-endian length.
size_t le32At(const uint8_t* p) {
  return static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8 |
         static_cast<size_t>(p[2]) << 16 | static_cast<size_t>(p[3]) << 24;
}

bool validAttribute(uint32_t value) {
  uint32_t attribute = value & ~MSW_ATTRIBUTE_ON;
  return attribute == MSW_ATTRIBUTE_BOLD || attribute == MSW_ATTRIBUTE_ITALIC ||
         attribute == MSW_ATTRIBUTE_UNDERLINE ||
         attribute == MSW_ATTRIBUTE_STRIKE;
}

bool validMode(int64_t mode) {
  return mode == MSW_STREAM_NONE || mode == MSW_STREAM_BLOCK ||
         mode == MSW_STREAM_IN_TEXT;
}

// The payload after the code byte; `status` says why it failed.
DecodeStatus decodePayload(Cursor& in, DecodeState& state, Token& token) {
  constexpr DecodeStatus kShort = DecodeStatus::truncated;
  constexpr DecodeStatus kBad = DecodeStatus::badValue;
  switch (token.code) {
    case TK_TEXT: {
      uint32_t n = 0;
      if (!in.u32(n)) return kShort;
      if (n == 0) return kBad;
      if (!in.bytes(n, token.bytes)) return kShort;
      return DecodeStatus::ok;
    }
    case TK_PARA_FORMAT:
      if (!in.i32(token.values[0]) || !in.i32(token.values[1]) ||
          !in.i32(token.values[2]) || !in.u8(token.byte)) {
        return kShort;
      }
      return DecodeStatus::ok;
    case TK_TAB_STOPS: {
      if (!in.u32(token.tabCount)) return kShort;
      if (token.tabCount == 0 || token.tabCount > MSW_MAX_TAB_STOPS)
        return kBad;
      for (uint32_t i = 0; i < token.tabCount; ++i) {
        int64_t position = 0;
        if (!in.u8(token.tabs[i].kind) || !in.i32(position)) return kShort;
        token.tabs[i].position = static_cast<int32_t>(position);
      }
      for (uint32_t i = 0; i < token.tabCount; ++i) {
        if (token.tabs[i].kind > MSW_TAB_DECIMAL) return kBad;
      }
      return DecodeStatus::ok;
    }
    case TK_TAB:
      return in.u8(token.byte) ? DecodeStatus::ok : kShort;
    case TK_ATTRIBUTE: {
      uint32_t value = 0;
      if (!in.u32(value)) return kShort;
      token.values[0] = value;
      return validAttribute(value) ? DecodeStatus::ok : kBad;
    }
    case TK_PARA_SPACING:
      if (!in.i32(token.values[0]) || !in.i32(token.values[1])) return kShort;
      return DecodeStatus::ok;
    case TK_COLUMNS:
      // A start form with count 0 opens like the end form; only the state
      // tells them apart.
      if (state.columnsOpen) {
        uint32_t zero = 0;
        if (!in.u32(zero)) return kShort;
        if (zero != 0) return kBad;
        token.columnsEnd = true;
        return DecodeStatus::ok;
      }
      if (!in.u32v(token.values[0]) || !in.u8(token.byte) ||
          !in.u32v(token.values[1])) {
        return kShort;
      }
      return token.byte <= 1 ? DecodeStatus::ok : kBad;
    case TK_FIELD: {
      if (!in.u8(token.byte) || !in.u8(token.form)) return kShort;
      if (token.form == MSW_FIELD_FORM_FILL &&
          (token.byte == MSW_FIELD_PAGE_NUMBER ||
           token.byte == MSW_FIELD_DATE)) {
        token.fillCount = token.byte == MSW_FIELD_PAGE_NUMBER
                              ? MSW_PAGE_NUMBER_FILL_BYTES
                              : MSW_DATE_FILL_BYTES;
        std::span<const uint8_t> fill;
        if (!in.bytes(token.fillCount, fill)) return kShort;
        for (uint8_t b : fill) {
          if (b != MSW_FIELD_FILL_BYTE) return kBad;
        }
        return DecodeStatus::ok;
      }
      if (token.form == MSW_FIELD_FORM_ANCHOR &&
          (token.byte == MSW_FIELD_HEADER_ANCHOR ||
           token.byte == MSW_FIELD_FOOTER_ANCHOR)) {
        if (!in.u32v(token.values[0])) return kShort;
        return token.values[0] == MSW_FIELD_ANCHOR_BODY ? DecodeStatus::ok
                                                        : kBad;
      }
      return kBad;
    }
    case TK_PAGE_BREAK:
    case TK_PARA_END:
    case TK_LINE_BREAK:
      return DecodeStatus::ok;
    case TK_FONT:
      if (!in.i32(token.values[0]) || !in.u32v(token.values[1])) return kShort;
      return DecodeStatus::ok;
    case TK_PAGE_LAYOUT: {
      if (!in.u8(token.byte)) return kShort;
      for (uint32_t i = 0; i < MSW_LAYOUT_VALUE_COUNT; ++i) {
        if (!in.u32v(token.values[i])) return kShort;
      }
      if (!in.i32(token.values[kHeaderModeValue]) ||
          !in.i32(token.values[kFooterModeValue])) {
        return kShort;
      }
      if (token.byte != MSW_PAGE_LAYOUT_SUBCODE ||
          !validMode(token.values[kHeaderModeValue]) ||
          !validMode(token.values[kFooterModeValue])) {
        return kBad;
      }
      return DecodeStatus::ok;
    }
    case TK_PARA_FLAG:
      if (!in.u8(token.byte)) return kShort;
      return token.byte == 0 || token.byte == MSW_PARA_FLAG_SET
                 ? DecodeStatus::ok
                 : kBad;
    case TK_COLOR:
      if (!in.u8(token.byte)) return kShort;
      if (token.byte == MSW_COLOR_END) return DecodeStatus::ok;
      if (token.byte != MSW_COLOR_START) return kBad;
      return in.u32v(token.values[0]) ? DecodeStatus::ok : kShort;
    case TK_OBJECT: {
      // Decimal digits up to a NUL, no leading zero but in "0".
      size_t start = in.offset();
      size_t digits = 0;
      for (;;) {
        uint8_t c = 0;
        if (!in.u8(c)) return kShort;
        if (c == 0) break;
        if (c < '0' || c > '9' || digits == kMaxObjectDigits) return kBad;
        ++digits;
      }
      if (digits == 0) return kBad;
      token.bytes = in.slice(start, digits);
      for (int i = 0; i < 4; ++i) {
        if (!in.u32v(token.values[i])) return kShort;
      }
      if (digits > 1 && token.bytes[0] == '0') return kBad;
      if (token.values[2] != MSW_OBJECT_THIRD_VALUE ||
          token.values[3] != MSW_OBJECT_FOURTH_VALUE) {
        return kBad;
      }
      return DecodeStatus::ok;
    }
    default:
      return DecodeStatus::unknownCode;
  }
}

}  // namespace

DecodeStatus decodeNext(std::span<const uint8_t> buffer, size_t& offset,
                        DecodeState& state, Token& token) {
  // Field by field: the tab stops, most of the token, are only read up to
  // tabCount, and clearing them for every token cost more than the rest of
  // the decoding.
  token.code = 0;
  token.bytes = {};
  for (int64_t& value : token.values) value = 0;
  token.byte = 0;
  token.form = 0;
  token.columnsEnd = false;
  token.tabCount = 0;
  token.fillCount = 0;
  token.size = 0;
  token.offset = offset;
  if (offset >= buffer.size()) return DecodeStatus::end;
  // Text, the commonest token, straight from its length.
  const size_t left = buffer.size() - offset;
  if (buffer[offset] == TK_TEXT && left >= 5) {
    const size_t n = le32At(buffer.data() + offset + 1);
    if (n != 0 && n <= left - 5) {
      token.code = TK_TEXT;
      token.bytes = buffer.subspan(offset + 5, n);
      token.size = 5 + n;
      offset += token.size;
      return DecodeStatus::ok;
    }
  }
  Cursor in(buffer, offset);
  in.u8(token.code);
  DecodeStatus status = decodePayload(in, state, token);
  if (status != DecodeStatus::ok) return status;
  if (token.code == TK_COLUMNS) state.columnsOpen = !token.columnsEnd;
  token.size = in.offset() - offset;
  offset = in.offset();
  return DecodeStatus::ok;
}

DecodeStatus checkNext(std::span<const uint8_t> buffer, size_t& offset,
                       DecodeState& state, Token& token) {
  const size_t left = offset < buffer.size() ? buffer.size() - offset : 0;
  if (left != 0 && buffer[offset] == TK_PARA_END) {
    token.code = TK_PARA_END;
    offset += 1;
    return DecodeStatus::ok;
  }
  if (left >= 5 && buffer[offset] == TK_TEXT) {
    const size_t n = le32At(buffer.data() + offset + 1);
    if (n != 0 && n <= left - 5) {
      token.code = TK_TEXT;
      offset += 5 + n;
      return DecodeStatus::ok;
    }
  }
  // Anything else, a text token in error among it, as decodeNext has it.
  return decodeNext(buffer, offset, state, token);
}

namespace {

void appendEscaped(std::string& out, std::span<const uint8_t> bytes) {
  out += '"';
  for (uint8_t b : bytes) {
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (b < 0x20 || b >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", b);
          out += hex;
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  out += '"';
}

std::string number(int64_t value) { return std::to_string(value); }

}  // namespace

std::string formatToken(const Token& token) {
  std::string out;
  switch (token.code) {
    case TK_TEXT:
      out = "TEXT ";
      appendEscaped(out, token.bytes);
      return out;
    case TK_PARA_FORMAT:
      return "PARA_FORMAT " + number(token.values[0]) + " " +
             number(token.values[1]) + " " + number(token.values[2]) + " " +
             number(token.byte);
    case TK_TAB_STOPS:
      out = "TAB_STOPS";
      for (uint32_t i = 0; i < token.tabCount && i < MSW_MAX_TAB_STOPS; ++i) {
        out += " " + number(token.tabs[i].kind) + "@" +
               number(token.tabs[i].position);
      }
      return out;
    case TK_TAB:
      if (token.byte > 0x20 && token.byte < 0x7F) {
        return std::string("TAB '") + static_cast<char>(token.byte) + "'";
      }
      return "TAB " + number(token.byte);
    case TK_ATTRIBUTE: {
      auto value = static_cast<uint32_t>(token.values[0]);
      return std::string("ATTR ") + ((value & MSW_ATTRIBUTE_ON) ? "+" : "-") +
             number(value & ~MSW_ATTRIBUTE_ON);
    }
    case TK_PARA_SPACING:
      return "PARA_SPACING " + number(token.values[0]) + " " +
             number(token.values[1]);
    case TK_COLUMNS:
      if (token.columnsEnd) return "COLUMNS_END";
      return "COLUMNS " + number(token.values[0]) + " " + number(token.byte) +
             " " + number(token.values[1]);
    case TK_FIELD:
      if (token.form == MSW_FIELD_FORM_ANCHOR) {
        return token.byte == MSW_FIELD_HEADER_ANCHOR ? "HEADER_ANCHOR"
                                                     : "FOOTER_ANCHOR";
      }
      return token.byte == MSW_FIELD_PAGE_NUMBER ? "FIELD page" : "FIELD date";
    case TK_PAGE_BREAK:
      return "PAGE_BREAK";
    case TK_PARA_END:
      return "PARA_END";
    case TK_LINE_BREAK:
      return "LINE_BREAK";
    case TK_FONT:
      return "FONT " + number(token.values[0]) + " " + number(token.values[1]);
    case TK_PAGE_LAYOUT:
      out = "PAGE_LAYOUT";
      for (uint32_t i = 0; i < MSW_LAYOUT_VALUE_COUNT; ++i) {
        out += " " + number(token.values[i]);
      }
      return out + " header=" + number(token.values[kHeaderModeValue]) +
             " footer=" + number(token.values[kFooterModeValue]);
    case TK_PARA_FLAG:
      return "PARA_FLAG " + number(token.byte);
    case TK_COLOR: {
      if (token.byte == MSW_COLOR_END) return "COLOR_END";
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%06X",
                    static_cast<uint32_t>(token.values[0]));
      return std::string("COLOR ") + hex;
    }
    case TK_OBJECT:
      out = "OBJECT ";
      appendEscaped(out, token.bytes);
      for (int i = 0; i < 4; ++i) out += " " + number(token.values[i]);
      return out;
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", token.code);
      return std::string("UNKNOWN ") + hex;
    }
  }
}

std::string traceTokens(std::span<const uint8_t> buffer, DecodeState& state) {
  std::string out;
  size_t offset = 0;
  Token token;
  for (;;) {
    DecodeStatus status = decodeNext(buffer, offset, state, token);
    if (status == DecodeStatus::end) break;
    if (status != DecodeStatus::ok) {
      out += std::string("ERROR ") + decodeStatusName(status) + " at " +
             std::to_string(offset) + "\n";
      break;
    }
    out += formatToken(token);
    out += '\n';
  }
  return out;
}

const char* decodeStatusName(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::ok:
      return "ok";
    case DecodeStatus::end:
      return "end";
    case DecodeStatus::truncated:
      return "truncated";
    case DecodeStatus::unknownCode:
      return "unknownCode";
    case DecodeStatus::badValue:
      return "badValue";
  }
  return "?";
}

}  // namespace msw::host
