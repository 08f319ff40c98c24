// Renderers: a DocumentSink that turns the token streams of one document into
// one output format and writes it, in pieces, to an Output.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/codepage.h"
#include "host/document_driver.h"

namespace msw::host {

enum class Format { text, html, markdown, trace, raw, odt, docx, json };
// "text", "html", ...; false for an unknown name.
bool parseFormat(std::string_view name, Format& format);
const char* formatName(Format format);
// The file-name extension of an output, without the dot.
const char* formatExtension(Format format);
// The format an output file name's extension names (.txt, .htm, .odt, ...,
// any case); false when it names none.
bool formatForPath(std::string_view path, Format& format);
// Formats whose bytes are not text for a terminal: raw tokens, packages.
bool isBinaryFormat(Format format);

// Where rendered bytes go.
class Output {
 public:
  virtual ~Output() = default;
  // False when the bytes could not be written.
  virtual bool write(std::string_view bytes) = 0;
};

// Collects everything in memory.
class StringOutput : public Output {
 public:
  bool write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

struct RenderOptions {
  const CodePage* codePage = nullptr;  // null = Windows-1252
  std::string date;                    // what a date field shows
  bool headers = false;  // text and markdown: add the header and footer
  StreamKind rawStream = StreamKind::main;  // raw: which stream to write
  std::string title;                        // html: the page title
  // html: the directory the page will be written to, for links to extracted
  // objects ("" = the current directory).
  std::string outputDirectory;
};

class Renderer : public DocumentSink {
 public:
  Renderer(const RenderOptions& options, Output& output);
  // False when a write to the output failed.
  bool outputOk() const { return outputOk_; }
  // Everything still buffered goes out.
  void flush();

 protected:
  void emit(std::string_view bytes) {
    if (bytes.size() >= kFlushBytes) {
      // A large piece goes straight out rather than through a copy.
      flush();
      write(bytes);
      return;
    }
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushBytes) flush();
  }
  const CodePage& codePage() const { return *codePage_; }
  const RenderOptions& options() const { return options_; }

 private:
  void write(std::string_view bytes);

  static constexpr size_t kFlushBytes = 64 * 1024;
  RenderOptions options_;
  const CodePage* codePage_;
  Output& output_;
  std::string buffer_;
  bool outputOk_ = true;
};

std::unique_ptr<Renderer> makeRenderer(Format format,
                                       const RenderOptions& options,
                                       Output& output);

// What the driver must read for a format: headers and footers, objects.
DriverOptions driverOptionsFor(Format format, const RenderOptions& options);

// ---------------------------------------------------------------------------
// Pieces shared by the renderers.

// Walks the bytes of one TK_TEXT. Tab, line end (13, or a 10 that does not
// follow a 13) and text are told apart, by the byte for 9, 10 and 13 and by
// the decoded character for every other byte; every other control character
// (C0, DEL, C1) is dropped.
// `afterCarriageReturn` carries a 13 across tokens, so that the 10 of a 13 10
// pair split by the reader is not a second line end.
struct TextPieces {
  virtual ~TextPieces() = default;
  virtual void text(std::string_view utf8) = 0;
  virtual void tab() = 0;
  virtual void lineEnd() = 0;
};
// The walk for one code page, with what each byte is worked out once.
class TextSplitter {
 public:
  explicit TextSplitter(const CodePage& codePage);
  void split(std::span<const uint8_t> bytes, bool& afterCarriageReturn,
             TextPieces& pieces);

 private:
  enum class Piece : uint8_t { text, tab, carriageReturn, lineFeed, dropped };
  struct Entry {
    char utf8[4] = {};
    uint8_t length = 0;
    Piece piece = Piece::dropped;
  };
  // A piece in progress goes out at these; a dropped byte leaves it open.
  static bool endsPiece(Piece piece) {
    return piece == Piece::carriageReturn || piece == Piece::lineFeed ||
           piece == Piece::tab;
  }
  std::array<Entry, 256> table_{};
  bool asciiAsIs_ = false;  // 0x20 to 0x7E stand for themselves
  std::string run_;         // the text of the current piece, reused
};

// True for the UTF-8 of a C1 control, U+0080 to U+009F.
bool isC1Control(std::string_view utf8);
// A name for a terminal: control characters (C0, DEL, C1) and bytes that
// are not UTF-8 become '?'.
std::string printableName(std::string_view text);

// &, <, >, " and ' as character references.
void appendHtmlEscaped(std::string& out, std::string_view text);

// The conversion date as YYYY-MM-DD: `fixed` when set (it must be valid),
// else SOURCE_DATE_EPOCH when set, else today (local time). False, with a
// reason, when `fixed` or SOURCE_DATE_EPOCH is not a date.
bool conversionDate(const std::string& fixed, std::string& date,
                    std::string* error);

// A link to `target` from a page written to `fromDirectory` ("" = the
// current directory): relative where it can be, percent-encoded.
std::string linkPath(const std::string& target,
                     const std::string& fromDirectory);

// The MIME type of image data a browser shows, or "" when it is none.
const char* imageMimeType(std::span<const uint8_t> data);

}  // namespace msw::host
