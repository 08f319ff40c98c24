// Writers: a TokenSink that turns the token streams of one document into
// one output format and writes it, in pieces, to an Output.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/codepage.h"
#include "host/model/document_model.h"
#include "host/output/output.h"
#include "host/tokens/document_driver.h"

namespace msw::host {

enum class Format { text, html, markdown, trace, raw, odt, docx, json, pdf };
// "text", "html", ...; false for an unknown name.
bool parseFormat(std::string_view name, Format& format);
const char* formatName(Format format);
// The file-name extension of an output, without the dot.
const char* formatExtension(Format format);
// The format an output file name's extension names (.txt, .htm, .odt, ...,
// any case); false when it names none.
bool formatForPath(std::string_view path, Format& format);
// Formats whose bytes are not text for a terminal: raw tokens, packages,
// PDF.
bool isBinaryFormat(Format format);
// False for a format this build leaves out (PDF without its libraries).
bool formatBuilt(Format format);
// Whether PDF pages can be made: the build has PDF and its module
// (libmswpdf.so) loads. The module is looked for once for the process: in
// `directory` alone when one is given (the Python module names its reader
// plug-in's, which every install keeps beside it), else beside the code
// that links the host, in ../lib/mswreader/ from it, or beside the
// executable (mswconv). False with the reason when not.
bool pdfModuleReady(const std::string& directory, std::string& why);

struct WriterOptions {
  const CodePage* codePage = nullptr;  // null = Windows-1252
  std::string date;                    // what a date field shows
  bool headers = false;  // text and markdown: add the header and footer
  StreamKind rawStream = StreamKind::main;  // raw: which stream to write
  std::string title;                        // html: the page title
  // odt, docx, pdf: the title, the source file's name ("" for standard
  // input, which has none).
  std::string sourceName;
  // odt, docx, json, pdf: when the document was saved, as its compound file
  // records it ("2024-03-05T14:30:00Z"); "" when it records none.
  std::string savedDate;
  // odt, docx: a date field the client brings up to date when the package
  // is opened, instead of one fixed at `date`.
  bool liveDateFields = false;
  // html: the directory the page will be written to, for links to extracted
  // objects ("" = the current directory).
  std::string outputDirectory;
  // odt, docx: the threads that may make the package, the writer's own
  // included: 1 deflates on the writer's thread alone, as a batch of
  // several jobs at a time wants; 0 takes the idle cores.
  int packageThreads = 0;
  // pdf: asked now and then while the pages are laid out, which happens
  // after the last fill; true stops them and the writer fails. Unset: never.
  std::function<bool()> stop;
};

class Writer : public TokenSink {
 public:
  Writer(const WriterOptions& options, Output& output);
  // False when a write to the output failed.
  bool outputOk() const { return outputOk_; }
  // Everything still buffered goes out.
  void flush();
  // What the output holds other than the document says (values held for
  // printing, what a page could not show), each once; known when the
  // document has ended. By default what the writer noted (warnResult).
  virtual std::vector<std::string> warnings() const { return warnings_; }
  // Why the output failed when the writer itself knows (a package it could
  // not make, no face to draw PDF with); "" otherwise.
  virtual std::string failure() const { return failure_; }
  // The first of the warnings that tells of content not shown: it makes the
  // result partial ("" when there is none).
  const std::string& lossReason() const { return lossReason_; }

 protected:
  void emit(std::string_view bytes) {
    if (bytes.size() >= kFlushBytes) {
      // A large piece goes straight out rather than through a copy.
      flush();
      write(bytes);
      return;
    }
    // Out before the piece that would take it past its size, so that the
    // buffer never holds more.
    if (bytes.size() > kFlushBytes - buffer_.size()) flush();
    if (buffer_.capacity() < kFlushBytes) buffer_.reserve(kFlushBytes);
    buffer_.append(bytes);
  }
  // The buffer itself, for bytes made in place, with room for `most` more:
  // what it held went out first when it had not. Append to it; the next
  // emit() or flush() sends it on.
  std::string& room(size_t most) {
    if (most > kFlushBytes - buffer_.size()) flush();
    if (buffer_.capacity() < kFlushBytes) buffer_.reserve(kFlushBytes);
    return buffer_;
  }
  const CodePage& codePage() const { return *codePage_; }
  const WriterOptions& options() const { return options_; }
  void warnResult(const std::string& text, bool loss) {
    warnings_.push_back(text);
    if (loss && lossReason_.empty()) lossReason_ = text;
  }
  void fail(const std::string& reason) {
    if (failure_.empty()) failure_ = reason;
    outputOk_ = false;
  }

 private:
  void write(std::string_view bytes);

  // Large writes: each costs the file system its own bookkeeping.
  static constexpr size_t kFlushBytes = 128 * 1024;
  WriterOptions options_;
  const CodePage* codePage_;
  Output& output_;
  std::string buffer_;
  bool outputOk_ = true;
  std::vector<std::string> warnings_;
  std::string lossReason_;
  std::string failure_;
};

// A writer that writes from the model: the driver's calls go to the
// model, which hands `writer` whole paragraphs. The model only keeps the
// reference until the document ends, so `writer` may be a base listed
// before this one or a member of the derived writer.
class ModelWriter : public Writer {
 public:
  ModelWriter(const WriterOptions& options, Output& output, ModelSink& writer)
      : Writer(options, output),
        model_(writer, ModelOptions{options.codePage, options.date}) {}

  void beginDocument(const DocumentCallbacks& callbacks) final {
    model_.beginDocument(callbacks);
  }
  void beginStream(StreamKind kind, int mode) final {
    model_.beginStream(kind, mode);
  }
  void token(StreamKind kind, const Token& token,
             const ObjectData* object) final {
    model_.token(kind, token, object);
  }
  void endStream(StreamKind kind) final { model_.endStream(kind); }
  void endDocument() final {
    model_.endDocument();
    finishDocument();
  }

 protected:
  // After the model's last call; by default what is buffered goes out.
  virtual void finishDocument() { flush(); }

 private:
  DocumentModel model_;
};

std::unique_ptr<Writer> makeWriter(Format format, const WriterOptions& options,
                                   Output& output);

// What the driver must read for a format: headers and footers, objects.
DriverOptions driverOptionsFor(Format format, const WriterOptions& options);

// ---------------------------------------------------------------------------
// Pieces shared by the writers.

// What the packages name as the program that made them: "mswconv/0.1.0".
const char* generatorName();
// The program's version alone: "0.1.0".
const char* generatorVersion();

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
