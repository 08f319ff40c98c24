// The document model: the one place where the reader's differential tokens
// get their meaning. DocumentModel is a TokenSink; it keeps the whole
// formatting state of the stream being read and hands each finished
// paragraph, with whole properties, to a ModelSink. It holds one
// paragraph at a time, so a writer on it streams.
//
// Order of calls a writer sees:
//   beginDocument(info)
//   beginFlow(main)  paragraph(main, p)...  [columnsChange(main, c)]  endFlow
//     (to a sink that takes items, each main paragraph as item(main, ...)
//     for each of its items, then paragraphEnd(main, ended))
//   beginFlow(header) paragraph(header, p)... endFlow(header)  (when read)
//   beginFlow(footer) paragraph(footer, p)... endFlow(footer)  (when read)
//   endDocument(info)   the final info: first-page flags and modes settled
// Every view (string_view, span, pointer) handed to the writer is valid
// during the call only, except CharProps::fontName, which lives as long as the
// model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/codepage.h"
#include "host/model/faces.h"
#include "host/model/text_splitter.h"
#include "host/tokens/token_sink.h"

namespace msw::host {

// ---------------------------------------------------------------------------
// Names for the payload values.

enum class Flow : uint8_t { main, header, footer };
Flow flowOf(StreamKind kind);
const char* flowName(Flow flow);  // "main", "header", "footer"

// TK_PARA_FORMAT's byte.
enum class Alignment : uint8_t { left, right, centre, justify };

// A tab stop's kind in TK_TAB_STOPS.
enum class TabKind : uint8_t { left, right, centre, decimal };

// TK_TAB's byte: the character that fills the gap before the stop.
enum class Leader : uint8_t { none, dots, hyphens, underscores, equals };
Leader leaderOf(uint8_t byte);
char leaderChar(Leader leader);  // '.', '-', '_', '=' or 0

// What an object's data is, found from its first bytes.
enum class MediaType : uint8_t {
  unknown,
  png,
  jpeg,
  gif,
  bmp,
  wmf,  // placeable metafile
  emf,
  compoundFile
};
// "image/png", ...; "application/x-msmetafile" for WMF, "image/emf",
// "application/x-ole-storage", "application/octet-stream" for unknown.
const char* mediaTypeName(MediaType type);
// "png", "jpg", "gif", "bmp", "wmf", "emf", "ole", "bin".
const char* mediaTypeExtension(MediaType type);
bool isPicture(MediaType type);   // png to emf
bool isWebImage(MediaType type);  // png, jpeg, gif, bmp: what browsers show
MediaType mediaTypeOf(std::span<const uint8_t> data);

// An image's own size in twips, from its header and stated resolution (96
// dpi where it states none); 0 x 0 when the data does not say.
struct Size {
  int64_t width = 0;   // twips
  int64_t height = 0;  // twips
  bool operator==(const Size&) const = default;
};
Size naturalSize(MediaType type, std::span<const uint8_t> data);
// `size` scaled down, keeping its proportions, to fit `maxWidth` x
// `maxHeight` (twips); a size already inside is kept.
Size fitSize(Size size, int64_t maxWidth, int64_t maxHeight);

// ---------------------------------------------------------------------------
// The document.

// Where word processors of the time put the header's first line below the
// page's top edge, and the footer's last line above its bottom edge; the
// body still starts at the top margin, unless the header is taller than
// the room between (twips).
inline constexpr int64_t kHeaderDistance = 720;
// The distance for a top or bottom margin: kHeaderDistance, held inside a
// margin smaller than it at half the margin.
constexpr int64_t headerDistanceFor(int64_t margin) {
  return margin >= kHeaderDistance ? kHeaderDistance
         : margin > 0              ? margin / 2
                                   : 0;
}

struct PageSetup {  // twips
  int64_t width = 12240;
  int64_t height = 15840;
  int64_t marginLeft = 1800;
  int64_t marginTop = 1440;
  int64_t marginRight = 1800;
  int64_t marginBottom = 1440;
  bool fromDocument = false;  // false: the layout gave nothing usable
  int64_t textWidth() const { return width - marginLeft - marginRight; }
  int64_t textHeight() const { return height - marginTop - marginBottom; }
  // The header's first line below the top edge; the footer's last line
  // above the bottom edge.
  int64_t headerDistance() const { return headerDistanceFor(marginTop); }
  int64_t footerDistance() const { return headerDistanceFor(marginBottom); }
  bool operator==(const PageSetup&) const = default;
};

struct Columns {
  uint32_t count = 1;   // 1 .. 15
  int64_t spacing = 0;  // twips between columns
  bool flag = false;    // the section's flag byte, kept as it came
  bool operator==(const Columns&) const = default;
};

struct DocumentInfo {
  PageSetup page;
  Columns columns;         // the main text's first section
  bool sectioned = false;  // the main text starts in a column section
  // Modes of the last TK_PAGE_LAYOUT (MSW_STREAM_NONE, _BLOCK, _IN_TEXT).
  int headerMode = MSW_STREAM_NONE;
  int footerMode = MSW_STREAM_NONE;
  // The header or footer is left off the first page: the first layout said
  // there was none and the one after the first page break says there is.
  bool headerOffFirstPage = false;
  bool footerOffFirstPage = false;
  // The main text placed a header or footer anchor.
  bool headerAnchor = false;
  bool footerAnchor = false;
  // Face names in UTF-8, in registry order (a Char's font indexes this).
  std::vector<std::string> fonts;
  // What each of them is written as (faces.h), in the same order.
  std::vector<Face> faces;
  // The face of runs that name none: font 0's, else kDefaultFaceName.
  Face defaultFace() const {
    return faces.empty() ? faceFor(kDefaultFaceName) : faces.front();
  }
  std::string defaultFontName() const {
    return std::string(defaultFaceName(fonts));
  }
  std::string date;  // what a date field shows
};

// ---------------------------------------------------------------------------
// Paragraphs.

struct TabStopProps {
  int64_t position = 0;  // twips from the left indent's origin, 0 .. 31680
  TabKind kind = TabKind::left;
  Leader leader = Leader::none;  // the paragraph's leader
  bool operator==(const TabStopProps&) const = default;
};

struct ParagraphProps {                        // twips
  int64_t left = 0, right = 0, firstLine = 0;  // -31680 .. 31680
  Alignment alignment = Alignment::left;
  int64_t spaceBefore = 0, spaceAfter = 0;  // 0 .. 31680
  bool flag = false;                        // TK_PARA_FLAG 2
  // The tab characters' leader: one per paragraph, taken from its tabs.
  Leader leader = Leader::none;
  std::vector<TabStopProps> tabs;  // ascending, at most 50
  bool operator==(const ParagraphProps&) const = default;
};

struct CharProps {
  int64_t font = -1;          // index into DocumentInfo::fonts; -1 = none told
  std::string_view fontName;  // its UTF-8 name; empty for none
  uint32_t size = 0;          // points, 0 .. 1638; 0 = none told
  bool hasColour = false;
  uint32_t colour = 0;  // 0xRRGGBB
  bool bold = false, italic = false, underline = false, strike = false;
  bool operator==(const CharProps& o) const {
    return font == o.font && size == o.size && hasColour == o.hasColour &&
           colour == o.colour && bold == o.bold && italic == o.italic &&
           underline == o.underline && strike == o.strike;
  }
};

enum class InlineKind : uint8_t {
  text,          // UTF-8 in Paragraph::text, controls removed
  tab,           // leader in `leader`
  lineBreak,     // a line end inside the paragraph
  pageBreak,     // the next content starts a new page
  pageNumber,    // field
  date,          // field; shows DocumentInfo::date
  object,        // Paragraph::objects[index]
  headerAnchor,  // the header's place in the main text; shows nothing
  footerAnchor
};

struct Inline {
  InlineKind kind = InlineKind::text;
  Leader leader = Leader::none;  // tab
  uint32_t offset = 0;  // text: its bytes in Paragraph::text; object: index
  uint32_t length = 0;  // text: byte count
};

struct ObjectInfo {
  long index = -1;  // TK_OBJECT's name as a number; -1 when not plain digits
  uint32_t tokenValues[4] = {};  // TK_OBJECT's four values, kept, not used
  bool read = false;             // `data` is the whole object
  std::span<const uint8_t> data;
  MediaType type = MediaType::unknown;
  Size natural;               // fitted to the text area; 0 x 0 when unknown
  std::string error;          // why it could not be read
  std::string extractedPath;  // where --extract-objects put it
};

// A stretch of inline items with the same character properties.
struct Span {
  CharProps props;
  uint32_t begin = 0, end = 0;  // items [begin, end)
};

// A paragraph's items, a byte each (text: a byte and its length), so that a
// paragraph of fields or tabs costs about what its input does. Indexing
// walks on from the item asked for last: ascending access is cheap, going
// back starts again at the first item; iterators walk on their own.
class InlineList {
 public:
  class iterator {
   public:
    using value_type = Inline;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const Inline& operator*() const { return item_; }
    const Inline* operator->() const { return &item_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& o) const { return index_ == o.index_; }
    uint32_t index() const { return index_; }

   private:
    friend class InlineList;
    void decode();
    const InlineList* list_ = nullptr;
    size_t pos_ = 0;   // this item's first byte
    size_t next_ = 0;  // the next one's
    uint32_t index_ = 0;
    uint32_t textOffset_ = 0;   // where this or the next text item starts
    uint32_t objectIndex_ = 0;  // the index of this or the next object
    Inline item_;
  };

  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Inline operator[](uint32_t i) const;
  iterator begin() const;
  iterator end() const;
  size_t heldBytes() const { return bytes_.capacity(); }
  // Counts kept as items are added, so that a writer need not walk the
  // items to learn them: tabs, page breaks, anchors, and the line breaks
  // at the end (anchors among them neither count nor end them).
  uint32_t tabs() const { return tabs_; }
  uint32_t pageBreaks() const { return pageBreaks_; }
  uint32_t anchors() const { return anchors_; }
  uint32_t trailingBreaks() const { return trailingBreaks_; }

 private:
  friend class DocumentModel;
  void add(InlineKind kind, Leader leader, uint32_t length);
  void extendText(uint32_t length) { openText_ += length; }
  void seal();  // writes the open text item's length
  void dropLastBreak();
  void clear();

  std::string bytes_;
  uint32_t count_ = 0;
  uint32_t openText_ = 0;  // the last item is text of this length, unsealed
  bool textOpen_ = false;
  InlineKind last_ = InlineKind::text;
  uint32_t tabs_ = 0, pageBreaks_ = 0, anchors_ = 0, trailingBreaks_ = 0;
  mutable iterator cursor_;
};

// A paragraph's spans, a few bytes each: an item count and the properties.
// Iterators and indexing walk as InlineList's do.
class SpanList {
 public:
  class iterator {
   public:
    using value_type = Span;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const Span& operator*() const { return span_; }
    const Span* operator->() const { return &span_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& o) const { return index_ == o.index_; }

   private:
    friend class SpanList;
    void decode();
    const SpanList* list_ = nullptr;
    size_t pos_ = 0, next_ = 0;
    uint32_t index_ = 0;
    Span span_;
  };

  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // As InlineList's: cheap in ascending order.
  Span operator[](uint32_t i) const;
  iterator begin() const;
  iterator end() const;
  size_t heldBytes() const { return bytes_.capacity(); }

 private:
  friend class DocumentModel;
  void add(const CharProps& props, uint32_t items);
  void clear();

  std::string bytes_;
  uint32_t count_ = 0;
  mutable iterator cursor_;
  const std::vector<std::string>* fonts_ = nullptr;  // for the names
};

struct Paragraph {
  ParagraphProps props;
  SpanList spans;  // cover `items` in order, none empty
  InlineList items;
  std::string text;  // the bytes of every text item
  std::vector<ObjectInfo> objects;
  // A paragraph mark ended it (false for text left open at a flow's end).
  // The line end that closes a header or footer block also ends it.
  bool ended = false;

  std::string_view textOf(const Inline& item) const {
    return std::string_view(text).substr(item.offset, item.length);
  }
  bool empty() const { return items.empty(); }
};

// Walks a paragraph's items in order, each with its span's properties. A
// copy walks on from where the original stood.
class ItemWalk {
 public:
  explicit ItemWalk(const Paragraph& p);
  bool done() const { return item_ == end_; }
  const Inline& item() const { return *item_; }
  const CharProps& props() const { return span_->props; }
  void next();

 private:
  InlineList::iterator item_, end_;
  SpanList::iterator span_, spansEnd_;
};

// ---------------------------------------------------------------------------
// The writer interface and the model.

class ModelSink {
 public:
  virtual ~ModelSink() = default;
  // Before the first paragraph: page, columns, fonts (every font is known
  // by then) and date; the first-page flags are not known yet.
  virtual void beginDocument(const DocumentInfo& /*info*/) {}
  virtual void beginFlow(Flow /*flow*/) {}
  virtual void paragraph(Flow flow, const Paragraph& paragraph) = 0;
  // A writer that writes each item as it comes, needing nothing of what
  // follows it, answers true (asked once, when the document begins): the
  // main flow's paragraphs then come to it item by item, each paragraph
  // closed by paragraphEnd(), instead of whole; a header's and footer's
  // still come whole. Consecutive text of one span may come in several
  // items; `text` is a text item's bytes, `object` an object item's info.
  virtual bool takesItems() const { return false; }
  virtual void item(Flow /*flow*/, const Inline& /*item*/,
                    std::string_view /*text*/, const CharProps& /*props*/,
                    const ObjectInfo* /*object*/) {}
  // `ended` as Paragraph::ended.
  virtual void paragraphEnd(Flow /*flow*/, bool /*ended*/) {}
  // Between paragraphs: the columns from here on differ from the section
  // before (a single column after a section ends).
  virtual void columnsChange(Flow /*flow*/, const Columns& /*columns*/) {}
  virtual void endFlow(Flow /*flow*/) {}
  // Once, last, with the info completed by everything read.
  virtual void endDocument(const DocumentInfo& /*info*/) {}
};

struct ModelOptions {
  const CodePage* codePage = nullptr;  // null = Windows-1252
  std::string date;                    // what a date field shows
};

class DocumentModel : public TokenSink, private TextPieces {
 public:
  DocumentModel(ModelSink& writer, const ModelOptions& options = {});

  void beginDocument(const DocumentCallbacks& callbacks) override;
  void beginStream(StreamKind kind, int mode) override;
  void token(StreamKind kind, const Token& token,
             const ObjectData* object) override;
  void endStream(StreamKind kind) override;
  void endDocument() override;

  const DocumentInfo& info() const { return info_; }
  // Bytes the pending paragraph holds (its vectors' capacity), for tests
  // and benchmarks of the memory bound.
  size_t heldBytes() const;

 private:
  void text(std::string_view utf8) override;
  void tab() override;
  void lineEnd() override;

  void start();
  void contentComing();
  void addItem(InlineKind kind, Leader leader = Leader::none,
               uint32_t length = 0);
  void closeSpan();
  void startParaGroup();
  void finishParagraph(bool ended);
  // The main flow's items go straight to a writer that takes them so.
  bool streaming() const { return streams_ && flow_ == Flow::main; }
  bool pendingContent() const {
    return !paragraph_.items.empty() || streamedItems_ != 0;
  }
  void layout(const Token& token);
  void columns(const Token& token);
  void object(const Token& token, const ObjectData* object);

  ModelSink& writer_;
  const CodePage* codePage_;
  TextSplitter splitter_;
  TextSplitter symbolSplitter_;  // for text in a Symbol-encoded face
  DocumentInfo info_;
  const DocumentCallbacks* callbacks_ = nullptr;
  bool begun_ = false;     // beginDocument told
  bool flowOpen_ = false;  // beginFlow told for `flow_`
  bool inStream_ = false;
  Flow flow_ = Flow::main;
  int layouts_ = 0;  // TK_PAGE_LAYOUT seen
  int firstHeaderMode_ = MSW_STREAM_NONE;
  int firstFooterMode_ = MSW_STREAM_NONE;
  Columns section_;             // the columns in force in the main text
  bool sectionClosed_ = false;  // an end form not yet followed by content
  bool afterCr_ = false;
  bool inParaGroup_ = false;
  bool contentStarted_ = false;
  bool spanOpen_ = false;  // the items from spanBegin_ have char props span_
  uint32_t spanBegin_ = 0;
  CharProps span_;
  Leader firstLeader_ = Leader::none;  // of the pending paragraph's tabs
  CharProps char_;
  ParagraphProps para_;
  Paragraph paragraph_;
  std::vector<uint8_t> objectBytes_;  // the pending paragraph's object data
  std::vector<size_t> objectOffsets_;
  bool streams_ = false;        // the writer takes items (takesItems)
  uint32_t streamedItems_ = 0;  // of the pending paragraph, handed on
};

}  // namespace msw::host
