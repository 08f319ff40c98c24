// What a page can print, decided once for every page format. A document's
// own layout values may be valid and still unprintable (ten columns with a
// 22-inch gap, a first line indented off the page); the page writers hold
// them to the limits below and say which kinds they held. The document's
// own values stay in the model, for --info and -t json.
//
// The limits, in twips:
//   page      the text area at least kPrintableMinTwips wide and
//             kPrintableMinTwips + 2 * kPrintableFlowRoomTwips tall (room
//             for a header and a footer beside the text), margins shrunk in
//             proportion until it is
//   columns   each column at least kPrintableMinTwips wide: the gap shrinks
//             where the count fits without it, else the count drops to what
//             fits with a gap of at most kPrintableColumnGapTwips
//   indents   every line, the first included, at least kPrintableMinTwips
//             wide, and no line starting or ending beyond the page's edge
//             (into the margin where there is one column, inside the column
//             where there are more)
//   spacing   before and after together at most half the body's height
//             (the text area less the header and footer room), shrunk in
//             proportion
//   font size 1 pt up to where a line (1.2 em) takes half the body's
//             height, and no larger in points than the paragraph's
//             narrowest line is wide (in twips / 20)
// So a paragraph's spacing and a line of its largest type always fit a
// page together, and every letter fits its line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/model/document_model.h"

namespace msw::host {

inline constexpr int64_t kPrintableMinTwips = 1440;
inline constexpr int64_t kPrintableFlowRoomTwips = 720;
inline constexpr int64_t kPrintableColumnGapTwips = 720;

// The kinds of value held for printing.
enum class PrintAdjustment : uint8_t {
  page,
  columns,
  indents,
  spacing,
  fontSize
};
inline constexpr int kPrintAdjustmentKinds = 5;
// "page", "columns", "indents", "spacing", "font-size" (the names in JSON).
const char* printAdjustmentName(PrintAdjustment kind);

// The kinds held so far in one document.
class PrintAdjustments {
 public:
  void note(PrintAdjustment kind) { bits_ |= 1u << static_cast<int>(kind); }
  bool has(PrintAdjustment kind) const {
    return (bits_ >> static_cast<int>(kind) & 1u) != 0;
  }
  bool any() const { return bits_ != 0; }
  void add(const PrintAdjustments& other) { bits_ |= other.bits_; }
  // In the order of the enum.
  std::vector<PrintAdjustment> kinds() const;
  // One warning per kind, saying what was held and to what.
  std::vector<std::string> warnings() const;

 private:
  uint32_t bits_ = 0;
};

// The document's page held to a printable one, with the holds for what
// sits on it. Cheap to copy; every hold is a pure function of the page.
class PrintableGeometry {
 public:
  PrintableGeometry();  // the default page, one column
  // From the page and first columns the model found; what it held is
  // noted in `adjusted` when given.
  explicit PrintableGeometry(const DocumentInfo& info,
                             PrintAdjustments* adjusted = nullptr);

  const PageSetup& page() const { return page_; }
  const Columns& columns() const { return columns_; }  // the first section
  int64_t textWidth() const { return page_.textWidth(); }
  // The text area's height less the room for a header and a footer.
  int64_t bodyHeight() const;

  // The columns of a section held to the text area.
  Columns holdColumns(const Columns& columns,
                      PrintAdjustments* adjusted = nullptr) const;
  // The width of one column of `held` (columns already held).
  int64_t columnWidth(const Columns& held) const;
  // A paragraph's properties held for a flow of columns `held` (the main
  // text's section, or one column for a header or footer). Returns `p`
  // itself when nothing needs holding, else `scratch`, filled.
  const ParagraphProps& holdParagraph(
      const ParagraphProps& p, const Columns& held, ParagraphProps& scratch,
      PrintAdjustments* adjusted = nullptr) const;
  // The narrowest line of a paragraph whose properties are held, in a flow
  // of columns `held`.
  int64_t lineWidth(const ParagraphProps& held, const Columns& columns) const;
  // A font size in points (0, none told, stays 0), held to half the body's
  // height and, where `lineWidth` is given, to that width: a glyph is at
  // most about an em wide, so none is wider than its line.
  uint32_t holdFontSize(uint32_t points, int64_t lineWidth = 0,
                        PrintAdjustments* adjusted = nullptr) const;
  // The most spacing before and after a paragraph together.
  int64_t maxSpacing() const { return bodyHeight() / 2; }
  uint32_t maxFontSize() const;

 private:
  PageSetup page_;
  Columns columns_;
};

}  // namespace msw::host
