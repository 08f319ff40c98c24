// PDF/A-2u from the pages host/layout/ lays out. The main text reaches
// the writer before the header and footer, and the first-page flags only
// at the end, so its parts wait in a nameless scratch file; at the end the
// pages are drawn a paragraph at a time into a second scratch file, which
// the finishing pass rewrites to the output. Memory holds one part of a
// paragraph, the header and the footer, whatever the document's length.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "host/layout/laid_paragraph.h"
#include "host/layout/pdf_pages.h"
#include "host/output/atomic_file.h"
#include "host/writers/package.h"
#include "host/writers/pdf_archival.h"

namespace msw::host {

namespace {

// A nameless scratch file as a stdio stream; null with a reason.
std::FILE* scratchFile(std::string& error) {
  int fd = openScratchFile(&error);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    ::close(fd);
    error = "cannot open a scratch file";
  }
  return file;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using ScratchFile = std::unique_ptr<std::FILE, FileCloser>;

class PdfBody : public ModelSink {
 public:
  void beginDocument(const DocumentInfo& info) override { info_ = info; }
  void paragraph(Flow flow, const Paragraph& p) override {
    if (!ok()) return;
    switch (flow) {
      case Flow::main:
        splitParagraph(p, [this](LaidParagraph& part) {
          SpoolRecord record;
          record.paragraph = std::move(part);
          if (!writeSpoolRecord(spool_.get(), record)) {
            error_ = "cannot write the scratch file";
          }
        });
        break;
      case Flow::header:
      case Flow::footer: {
        // Half a page is all a header or footer may take: what lies past
        // kMaxFlowBytes could never be shown.
        const int f = flow == Flow::header ? 0 : 1;
        splitParagraph(p, [this, f](LaidParagraph& part) {
          if (flowBytes_[f] >= kMaxFlowBytes) {
            flowCut_[f] = true;
            return;
          }
          for (const LaidPiece& piece : part.pieces) {
            flowBytes_[f] += piece.text.size() + 1;
          }
          for (const LaidObject& o : part.objects) {
            flowBytes_[f] += o.data.size();
          }
          flows_[f].push_back(std::move(part));
        });
        break;
      }
    }
  }
  void columnsChange(Flow flow, const Columns& columns) override {
    if (flow != Flow::main || !ok()) return;
    SpoolRecord record;
    record.isColumns = true;
    record.columns = columns;
    if (!writeSpoolRecord(spool_.get(), record)) {
      error_ = "cannot write the scratch file";
    }
  }
  void endDocument(const DocumentInfo& info) override { info_ = info; }

  bool open() {
    if (!facesInstalled(error_)) return false;
    spool_.reset(scratchFile(error_));
    return spool_ != nullptr;
  }
  bool ok() const { return error_.empty() && spool_ != nullptr; }

  // Lays the pages out and writes them, finished, to `out`.
  bool write(Output& out, const ArchivalInfo& archival,
             const std::function<bool()>& stop, std::vector<PageNote>& notes) {
    if (!ok()) return false;
    ScratchFile pages(scratchFile(error_));
    if (pages == nullptr) return false;
    PageLayout layout;
    if (!layout.begin(info_, pages.get(), error_)) return false;
    // Only the flows the document shows: an anchorless in-text header
    // is still a header.
    if (info_.headerMode != MSW_STREAM_NONE || !flows_[0].empty()) {
      layout.setHeader(std::move(flows_[0]), flowCut_[0]);
    }
    if (info_.footerMode != MSW_STREAM_NONE || !flows_[1].empty()) {
      layout.setFooter(std::move(flows_[1]), flowCut_[1]);
    }
    if (std::fflush(spool_.get()) != 0) {
      error_ = "cannot write the scratch file";
      return false;
    }
    std::rewind(spool_.get());
    SpoolRecord record;
    bool bad = false;
    // The question may wait for a lock of the caller's (the Python
    // module's), so it is asked every kStopEvery, not for every paragraph.
    auto asked = std::chrono::steady_clock::now();
    while (readSpoolRecord(spool_.get(), record, bad)) {
      if (stop) {
        const auto now = std::chrono::steady_clock::now();
        if (now - asked >= kStopEvery) {
          if (stop()) {
            error_ = "stopped while the pages were laid out";
            return false;
          }
          asked = std::chrono::steady_clock::now();
        }
      }
      if (record.isColumns) {
        layout.columns(record.columns);
      } else {
        layout.paragraph(record.paragraph);
      }
    }
    if (bad) {
      error_ = "cannot read the scratch file back";
      return false;
    }
    spool_.reset();
    if (!layout.finish(error_)) return false;
    notes = layout.notes();
    if (std::fflush(pages.get()) != 0) {
      error_ = "cannot write the pages' scratch file";
      return false;
    }
    return finishArchival(pages.get(), out, archival, error_);
  }

  const std::string& error() const { return error_; }

 private:
  static constexpr std::chrono::milliseconds kStopEvery{20};
  DocumentInfo info_;
  std::vector<LaidParagraph> flows_[2];  // the header's and the footer's
  size_t flowBytes_[2] = {0, 0};
  bool flowCut_[2] = {false, false};
  ScratchFile spool_;
  std::string error_;
};

class PdfWriter : private PdfBody, public ModelWriter {
 public:
  PdfWriter(const WriterOptions& options, Output& output)
      : ModelWriter(options, output, static_cast<PdfBody&>(*this)),
        output_(output) {
    if (!open()) fail(error());
  }

 private:
  // The pages go straight to the output, past the writer's buffer, which
  // nothing else fills.
  void finishDocument() override {
    if (!failure().empty()) return;
    ArchivalInfo archival;
    archival.title = options().sourceName;
    archival.producer = std::string("mswconv ") + generatorVersion();
    archival.savedDate = options().savedDate;
    std::vector<PageNote> notes;
    if (!PdfBody::write(output_, archival, options().stop, notes)) {
      fail(error());
      return;
    }
    for (const PageNote& n : notes) warnResult(n.text, n.loss);
  }

  Output& output_;
};

}  // namespace

std::unique_ptr<Writer> makePdfWriter(const WriterOptions& options,
                                      Output& output) {
  return std::make_unique<PdfWriter>(options, output);
}

}  // namespace msw::host
