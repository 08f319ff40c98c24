// The renderer factory and the pieces the renderers share.
#include "host/renderer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "host/json_writer.h"
#include "host/package_renderers.h"
#include "host/render_formats.h"
#include "host/text_scan.h"

namespace msw::host {

namespace {

// Turns a format name or an output path into a Format, builds the renderer for it and says what
// the driver must read for it. What a renderer emits gathers in the base class's buffer and
// reaches the Output through write, whose first failure stops every later write. The tail of the
// output goes out when flush is called, so that call has to follow the last emit. TextSplitter
// judges the 256 byte values once per code page, then cuts document bytes into text, tab and
// line-end pieces by table lookup. The rest are free-standing helpers for escaping, dates, links
// and image types.
struct FormatEntry {
  Format format;
  const char* name;
  const char* extension;
};
// parseFormat matches the names and formatForPath the extensions, both exactly, so entries must be
// lower case. A format without a row here would get "?" as its name and "out" as its extension.
constexpr FormatEntry kFormats[] = {
    {Format::text, "text", "txt"},        {Format::html, "html", "html"},
    {Format::markdown, "markdown", "md"}, {Format::trace, "trace", "trace"},
    {Format::raw, "raw", "raw"},          {Format::odt, "odt", "odt"},
    {Format::docx, "docx", "docx"},       {Format::json, "json", "json"},
};

// 2000 and 2024 are leap years, 1900 is not.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be in range before it indexes kDays. The limit of 9999 keeps the year to the
  // four digits formatDate's form has room for.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int days = kDays[m - 1] + (m == 2 && isLeapYear(y) ? 1 : 0);
  return d <= days;
}

std::string formatDate(int y, int m, int d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// Days since 1970-01-01 to a civil date, for SOURCE_DATE_EPOCH without
// depending on the C library's time zone handling.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // Counts from 0000-03-01 instead of 1970-01-01. With years starting in March the leap day comes
  // last, so it shifts no month within the year.
  z += 719468;
  // An era is 400 years, 146097 days. Division truncates toward zero, so a negative count is first
  // moved down to get the era below.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. Day 0 gives doe 135080 in era 4, so (135080 -
  // 92 + 3 - 0) / 365 = 369, the March-based year 1969.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them in a row from March take 153 days. For day 0,
  // doy is 306, mp is 10 and d is 1, which the next lines turn into 1 January 1970.
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so the calendar year is one higher.
  y = static_cast<int>(yy + (m <= 2 ? 1 : 0));
}

}  // namespace

// U+0080 to U+009F are encoded as 0xC2 and a second byte equal to the code point. From C2 A0, the
// no-break space, characters are printable again.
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
    // A missing or wrong continuation byte sets length to 0, which also ends this loop. The bounds
    // test comes first, so a sequence cut off by the end of the text is not read past.
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() ||
          (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
        length = 0;
      }
    }
    // A bad sequence gives up its first byte alone and the scan resumes at the next, so C3 41
    // becomes "?A". The piece is never empty, which keeps the outer loop moving.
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

// Matching is case-sensitive, and `format` is left as it was when false is returned.
bool parseFormat(std::string_view name, Format& format) {
  for (const FormatEntry& e : kFormats) {
    if (name == e.name) {
      format = e.format;
      return true;
    }
  }
  // "txt" and "md" are extensions in the table, not names, so they are accepted separately.
  if (name == "txt") {
    format = Format::text;
    return true;
  }
  if (name == "md") {
    format = Format::markdown;
    return true;
  }
  return false;
}

const char* formatName(Format format) {
  for (const FormatEntry& e : kFormats) {
    if (e.format == format) return e.name;
  }
  return "?";
}

const char* formatExtension(Format format) {
  for (const FormatEntry& e : kFormats) {
    if (e.format == format) return e.extension;
  }
  return "out";
}

bool formatForPath(std::string_view path, Format& format) {
  size_t slash = path.find_last_of("/\\");
  std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // The directory part is already gone, so the dot in "out.d/report" does not count. A name that
  // starts with its last dot, such as ".html", has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension;
  for (char c : name.substr(dot + 1)) {
    // Lowers ASCII letters by hand, so the result does not depend on the locale.
    extension.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                             : c);
  }
  if (extension == "htm") extension = "html";
  for (const FormatEntry& e : kFormats) {
    if (extension == e.extension) {
      format = e.format;
      return true;
    }
  }
  return false;
}

bool isBinaryFormat(Format format) {
  return format == Format::raw || format == Format::odt ||
         format == Format::docx;
}

// The options are copied, but the code page and the output are held by address and must outlive
// the renderer.
Renderer::Renderer(const RenderOptions& options, Output& output)
    : options_(options),
      codePage_(options.codePage != nullptr ? options.codePage
                                            : &CodePage::windows1252()),
      output_(output) {}

void Renderer::flush() {
  if (buffer_.empty()) return;
  write(buffer_);
  // Cleared even when the write failed, so a dead output does not make the buffer grow.
  buffer_.clear();
}

void Renderer::write(std::string_view bytes) {
  // Once a write has failed the output is not called again, so nothing can follow a gap.
  if (outputOk_ && !output_.write(bytes)) outputOk_ = false;
}

std::unique_ptr<Renderer> makeRenderer(Format format,
                                       const RenderOptions& options,
                                       Output& output) {
  switch (format) {
    case Format::text:
      return makeTextRenderer(options, output);
    case Format::html:
      return makeHtmlRenderer(options, output);
    case Format::markdown:
      return makeMarkdownRenderer(options, output);
    case Format::trace:
      return makeTraceRenderer(options, output);
    case Format::raw:
      return makeRawRenderer(options, output);
    case Format::odt:
      return makeOdtRenderer(options, output);
    case Format::docx:
      return makeDocxRenderer(options, output);
    case Format::json:
      return makeJsonRenderer(options, output);
  }
  // Reached only by a value outside the enum; each format returns above.
  return nullptr;
}

// Fields a case does not set keep the defaults of DriverOptions.
DriverOptions driverOptionsFor(Format format, const RenderOptions& options) {
  DriverOptions d;
  switch (format) {
    case Format::text:
    case Format::markdown:
      d.readHeader = d.readFooter = options.headers;
      break;
    case Format::html:
      d.readObjects = true;
      break;
    case Format::trace:
      d.readObjects = true;
      break;
    case Format::raw:
      // At most one of the two is set, and neither when the main stream is wanted.
      d.readHeader = options.rawStream == StreamKind::header;
      d.readFooter = options.rawStream == StreamKind::footer;
      d.headerFooterRequired = true;
      break;
    case Format::odt:
    case Format::docx:
      d.readObjects = true;
      break;
    case Format::json:
      d.readHeader = d.readFooter = d.readObjects = true;
      break;
  }
  return d;
}

// Fills the table split works from. Each byte becomes either text with its UTF-8 stored in the
// entry, or one of the control pieces.
TextSplitter::TextSplitter(const CodePage& codePage) {
  for (int b = 0; b < 256; ++b) {
    Entry& e = table_[static_cast<size_t>(b)];
    // Bytes 13, 10 and 9 are the document's own line ends and tab in every
    // code page. Any other byte is judged by the character it decodes to:
    // a code page may map it to a tab or line end, or to ESC, DEL or a C1
    // control, which would start an escape sequence on the user's terminal.
    uint8_t control = static_cast<uint8_t>(b);
    if (b != 13 && b != 10 && b != 9) {
      std::string_view utf8 = codePage.utf8(static_cast<uint8_t>(b));
      auto first = utf8.empty() ? 0 : static_cast<uint8_t>(utf8[0]);
      if (utf8.size() == 1 && (first < 0x20 || first == 0x7F)) {
        // The byte takes the role of what it decodes to: one that decodes to U+0009 is treated as
        // a tab below.
        control = first;
      } else if (isC1Control(utf8) || utf8.empty() || utf8.size() > 4) {
        // 0x7F falls through to `dropped` below. It also stands in for a decoding that is empty or
        // too long for the entry's four bytes.
        control = 0x7F;
      } else {
        e.piece = Piece::text;
        std::memcpy(e.utf8, utf8.data(), utf8.size());
        e.length = static_cast<uint8_t>(utf8.size());
        continue;
      }
    }
    // Other controls (0x1A and the like) carry nothing readable.
    e.piece = control == 13   ? Piece::carriageReturn
              : control == 10 ? Piece::lineFeed
              : control == 9  ? Piece::tab
                              : Piece::dropped;
  }
  // Lets split copy printable ASCII without the table. One byte of 0x20 to 0x7E that decodes to
  // something else turns this off for the whole code page.
  asciiAsIs_ = true;
  for (int b = 0x20; b < 0x7F; ++b) {
    const Entry& e = table_[static_cast<size_t>(b)];
    if (e.piece != Piece::text || e.length != 1 ||
        static_cast<uint8_t>(e.utf8[0]) != b) {
      asciiAsIs_ = false;
    }
  }
}

void TextSplitter::split(std::span<const uint8_t> bytes,
                         bool& afterCarriageReturn, TextPieces& pieces) {
  // Every byte decodes to at most four; the run is written in place.
  if (run_.size() < bytes.size() * 4) run_.resize(bytes.size() * 4);
  // These pointers stay valid because run_ is not resized again during the call.
  char* const start = run_.data();
  char* end = start;
  bool afterCr = afterCarriageReturn;
  // The view handed over points into run_, which the next piece overwrites, so a receiver that
  // keeps the text must copy it.
  auto flushRun = [&] {
    if (end != start) {
      pieces.text(std::string_view(start, static_cast<size_t>(end - start)));
      end = start;
    }
  };
  const uint8_t* const in = bytes.data();
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    if (asciiAsIs_) {
      // Printable ASCII, found 16 bytes at a time, is copied as a run.
      const size_t ascii = printableAsciiRun(in + i, size - i);
      if (ascii != 0) {
        afterCr = false;
        const char* from = reinterpret_cast<const char*>(in + i);
        i += ascii;
        // Alone up to the end or to a byte that ends the piece, it goes out
        // from where it lies.
        if (end == start && (i == size || endsPiece(table_[in[i]].piece))) {
          pieces.text(std::string_view(from, ascii));
          continue;
        }
        std::memcpy(end, from, ascii);
        end += ascii;
        // Leaves by the flush after the loop, which sends the run just copied.
        if (i == size) break;
      }
    }
    const Entry& e = table_[in[i++]];
    switch (e.piece) {
      case Piece::text:
        // Copies all four bytes whatever the length, and the next piece overwrites the excess. It
        // stays in bounds because each byte read earlier moved `end` by at most four.
        std::memcpy(end, e.utf8, sizeof e.utf8);
        end += e.length;
        afterCr = false;
        continue;
      case Piece::carriageReturn:
        flushRun();
        pieces.lineEnd();
        afterCr = true;
        continue;
      case Piece::lineFeed:
        // A 10 straight after a 13 is the second half of the same line end. The flag is cleared
        // below, so 13 10 10 makes two line ends.
        if (!afterCr) {
          flushRun();
          pieces.lineEnd();
        }
        break;
      case Piece::tab:
        flushRun();
        pieces.tab();
        break;
      case Piece::dropped:
        break;
    }
    afterCr = false;
  }
  // Text does not wait for the next call: what is open goes out now, and just the carriage-return
  // state is carried over.
  flushRun();
  afterCarriageReturn = afterCr;
}

void appendHtmlEscaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // What needs no reference goes out as a run.
    const size_t plain = unescapedRun(text.data() + i, text.size() - i);
    out.append(text.data() + i, plain);
    i += plain;
    if (i == text.size()) break;
    const char c = text[i++];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // A character the scan stopped at that has no reference here is copied unchanged.
      default:
        out.push_back(c);
    }
  }
}

// On failure `date` is untouched, and `error` may be null.
bool conversionDate(const std::string& fixed, std::string& date,
                    std::string* error) {
  if (!fixed.empty()) {
    int y = 0, m = 0, d = 0;
    char extra = 0;
    // The length and hyphen tests fix the layout, which sscanf alone would not. Exactly three
    // conversions means that nothing followed the day, and validDate then refuses dates such as
    // 2024-02-30.
    if (fixed.size() != 10 || fixed[4] != '-' || fixed[7] != '-' ||
        std::sscanf(fixed.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3 ||
        !validDate(y, m, d)) {
      if (error != nullptr) {
        *error = "not a date of the form YYYY-MM-DD: " + fixed;
      }
      return false;
    }
    date = formatDate(y, m, d);
    return true;
  }
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  // An empty variable counts as unset.
  if (epoch != nullptr && *epoch != '\0') {
    errno = 0;
    char* end = nullptr;
    long long seconds = std::strtoll(epoch, &end, 10);
    // Refuses overflow, no digits, trailing characters and times before 1970. The upper limit is
    // the last second of the year 9999 in UTC.
    if (errno != 0 || end == epoch || *end != '\0' || seconds < 0 ||
        seconds > 253402300799LL) {
      if (error != nullptr) {
        *error = std::string("SOURCE_DATE_EPOCH is not a time: ") + epoch;
      }
      return false;
    }
    int y = 0, m = 0, d = 0;
    // Whole days since 1970 give the UTC date, the same on every machine: 86400 is day 1,
    // 1970-01-02.
    civilFromDays(seconds / 86400, y, m, d);
    date = formatDate(y, m, d);
    return true;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  date = formatDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return true;
}

std::string linkPath(const std::string& target,
                     const std::string& fromDirectory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both paths are made absolute and normal first, because lexically_relative compares components
  // without looking at the disk.
  fs::path to = fs::absolute(target, ec).lexically_normal();
  fs::path from =
      fs::absolute(
          fromDirectory.empty() ? fs::path(".") : fs::path(fromDirectory), ec)
          .lexically_normal();
  fs::path relative = to.lexically_relative(from);
  // The relative path is empty when none exists, as between two Windows drives; the absolute one
  // is used then. From /out/pages, "/out/obj/a b.png" gives "../obj/a%20b.png".
  std::string path = (relative.empty() ? to : relative).generic_string();
  std::string out;
  // Unsigned, so that a byte from 0x80 up prints as two hex digits and fits the four-byte buffer.
  // The slash is kept as the separator.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
  }
  return out;
}

const char* imageMimeType(std::span<const uint8_t> data) {
  auto starts = [&](std::initializer_list<uint8_t> magic) {
    if (data.size() < magic.size()) return false;
    size_t i = 0;
    for (uint8_t b : magic) {
      if (data[i++] != b) return false;
    }
    return true;
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    return "image/png";
  }
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) ||
      starts({'G', 'I', 'F', '8', '9', 'a'})) {
    return "image/gif";
  }
  // A bitmap file: "BM", its size, and a pixel offset inside it.
  if (data.size() >= 26 && starts({'B', 'M'})) {
    // The offset is little-endian. The top byte is widened before the shift, since shifting it as
    // an int could reach the sign bit.
    uint32_t offset = static_cast<uint32_t>(data[10]) | data[11] << 8 |
                      data[12] << 16 | static_cast<uint32_t>(data[13]) << 24;
    if (offset >= 26 && offset <= data.size()) return "image/bmp";
  }
  return "";
}

}  // namespace msw::host
