// The pages of one document, laid out and drawn: Pango (over HarfBuzz and
// fontconfig) shapes and breaks each part of a paragraph into lines, the
// pagination here places the lines in columns and on pages, and Cairo's
// PDF surface draws each page and writes it to a file as it is finished.
//
// Order of calls: begin, the header and footer (any time before the first
// body part), then body parts and column changes, then finish.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/layout/laid_paragraph.h"
#include "host/layout/page_frame.h"
#include "host/model/document_model.h"

namespace msw::host {

// What the pages could not show as the document has it: `loss` when
// content is missing (a placeholder, a character no face can draw), else
// a change (a face drawn in another, a value held to the page).
struct PageNote {
  std::string text;
  bool loss = false;
};

// The most text of a header or footer worth keeping: far more than half a
// page can show at any size the layout draws.
inline constexpr size_t kMaxFlowBytes = 256 * 1024;

class PageLayout {
 public:
  PageLayout();
  ~PageLayout();
  PageLayout(const PageLayout&) = delete;
  PageLayout& operator=(const PageLayout&) = delete;

  // Starts the document, its pages going to `out`; false with a reason when
  // no face is installed at all or the surface cannot be made.
  bool begin(const DocumentInfo& info, std::FILE* out, std::string& error);
  // The header and footer, drawn on every page but where `info` leaves them
  // off the first, each in at most half the page; `cut`: the flow held more
  // than the caller kept (kMaxFlowBytes), which is said as a loss.
  void setHeader(std::vector<LaidParagraph> paragraphs, bool cut = false);
  void setFooter(std::vector<LaidParagraph> paragraphs, bool cut = false);
  void columns(const Columns& columns);
  void paragraph(const LaidParagraph& paragraph);
  // Ends the last page and the surface; false with a reason when writing
  // failed.
  bool finish(std::string& error);

  const std::vector<PageNote>& notes() const;
  int pages() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Whether any face is installed to draw text with; false with the message
// naming what to install.
bool facesInstalled(std::string& error);

}  // namespace msw::host
