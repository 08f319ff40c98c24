// The document model: tokens to whole paragraphs.
#include "host/model/document_model.h"

#include <algorithm>
#include <cstring>

namespace msw::host {

namespace {

constexpr int64_t kMaxTwips = 31680;  // 22 inches: beyond any page
constexpr int64_t kMinPageTwips = 2880;
constexpr uint32_t kMaxFontSize = 1638;
constexpr uint32_t kMaxColumns = 15;
constexpr uint32_t kMaxTabStops = MSW_MAX_TAB_STOPS;
constexpr uint32_t kAttributeOn = MSW_ATTRIBUTE_ON;
constexpr uint32_t kBold = MSW_ATTRIBUTE_BOLD, kItalic = MSW_ATTRIBUTE_ITALIC,
                   kUnderline = MSW_ATTRIBUTE_UNDERLINE,
                   kStrike = MSW_ATTRIBUTE_STRIKE;
constexpr uint8_t kColourStart = MSW_COLOR_START;
constexpr uint8_t kParaFlagSet = MSW_PARA_FLAG_SET;

// The model's enums take the token's values, so a payload byte converts by a
// range check alone.
static_assert(static_cast<uint8_t>(Alignment::left) == MSW_ALIGN_LEFT &&
              static_cast<uint8_t>(Alignment::right) == MSW_ALIGN_RIGHT &&
              static_cast<uint8_t>(Alignment::centre) == MSW_ALIGN_CENTRE &&
              static_cast<uint8_t>(Alignment::justify) == MSW_ALIGN_JUSTIFY);
static_assert(static_cast<uint8_t>(TabKind::left) == MSW_TAB_LEFT &&
              static_cast<uint8_t>(TabKind::right) == MSW_TAB_RIGHT &&
              static_cast<uint8_t>(TabKind::centre) == MSW_TAB_CENTRE &&
              static_cast<uint8_t>(TabKind::decimal) == MSW_TAB_DECIMAL);
constexpr uint8_t kColumnsFlagSet = 1;
constexpr int64_t kTwipsPerInch = 1440;
constexpr int64_t kDefaultDpi = 96;
// Pending storage above this is given back after its paragraph, so that one
// long paragraph does not pin its memory for the rest of the document.
constexpr size_t kKeepCapacity = 64 * 1024;

int64_t clampTwips(int64_t v, int64_t low, int64_t high) {
  return std::min(std::max(v, low), high);
}

uint32_t le16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8;
}
uint32_t le32(std::span<const uint8_t> d, size_t at) {
  return le16(d, at) | le16(d, at + 2) << 16;
}
uint32_t be16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(d[at]) << 8 | d[at + 1];
}
uint32_t be32(std::span<const uint8_t> d, size_t at) {
  return be16(d, at) << 16 | be16(d, at + 2);
}
int64_t sle16(std::span<const uint8_t> d, size_t at) {
  return static_cast<int16_t>(le16(d, at));
}
int64_t sle32(std::span<const uint8_t> d, size_t at) {
  return static_cast<int32_t>(le32(d, at));
}

bool startsWith(std::span<const uint8_t> d,
                std::initializer_list<uint8_t> magic) {
  if (d.size() < magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), d.begin());
}

// Pixels at a resolution to twips; `dpi` of 0 or less means none stated.
int64_t pixelTwips(int64_t pixels, int64_t dpi) {
  if (dpi <= 0) dpi = kDefaultDpi;
  return pixels * kTwipsPerInch / dpi;
}
// Pixels at dots per metre to twips (0 = none stated).
int64_t pixelTwipsPerMetre(int64_t pixels, int64_t perMetre) {
  if (perMetre <= 0) return pixelTwips(pixels, kDefaultDpi);
  return pixels * kTwipsPerInch * 10000 / (perMetre * 254);
}

Size pngSize(std::span<const uint8_t> d) {
  if (d.size() < 24 || !startsWith(d.subspan(12), {'I', 'H', 'D', 'R'})) {
    return {};
  }
  int64_t w = be32(d, 16), h = be32(d, 20);
  int64_t xpm = 0, ypm = 0;
  // The resolution chunk comes before the image data.
  size_t at = 8;
  while (at + 8 <= d.size()) {
    uint32_t length = be32(d, at);
    std::span<const uint8_t> type = d.subspan(at + 4, 4);
    if (startsWith(type, {'I', 'D', 'A', 'T'}) ||
        startsWith(type, {'I', 'E', 'N', 'D'})) {
      break;
    }
    if (startsWith(type, {'p', 'H', 'Y', 's'}) && length == 9 &&
        at + 17 <= d.size() && d[at + 16] == 1) {
      xpm = be32(d, at + 8);
      ypm = be32(d, at + 12);
      break;
    }
    if (length > d.size() - at - 8) break;
    at += 12 + static_cast<size_t>(length);
  }
  return {pixelTwipsPerMetre(w, xpm), pixelTwipsPerMetre(h, ypm)};
}

Size jpegSize(std::span<const uint8_t> d) {
  int64_t xdpi = 0, ydpi = 0;
  size_t at = 2;
  while (at + 4 <= d.size()) {
    if (d[at] != 0xFF) return {};
    uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    size_t length = be16(d, at + 2);
    if (length < 2 || length > d.size() - at - 2) return {};
    std::span<const uint8_t> seg = d.subspan(at + 4, length - 2);
    if (marker == 0xE0 && seg.size() >= 12 &&
        startsWith(seg, {'J', 'F', 'I', 'F', 0})) {
      int64_t x = be16(seg, 8), y = be16(seg, 10);
      if (seg[7] == 1) {
        xdpi = x;
        ydpi = y;
      } else if (seg[7] == 2) {  // per centimetre
        xdpi = x * 254 / 100;
        ydpi = y * 254 / 100;
      }
    }
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                 marker != 0xC8 && marker != 0xCC;
    if (frame && seg.size() >= 5) {
      return {pixelTwips(be16(seg, 3), xdpi), pixelTwips(be16(seg, 1), ydpi)};
    }
    if (marker == 0xDA || marker == 0xD9) return {};
    at += 2 + length;
  }
  return {};
}

Size bmpSize(std::span<const uint8_t> d) {
  if (d.size() < 26) return {};
  uint32_t header = le32(d, 14);
  if (header == 12)
    return {pixelTwips(le16(d, 18), 0), pixelTwips(le16(d, 20), 0)};
  if (header < 40 || d.size() < 54) return {};
  int64_t w = sle32(d, 18), h = sle32(d, 22);
  if (h < 0) h = -h;  // top-down rows
  if (w <= 0) return {};
  return {pixelTwipsPerMetre(w, sle32(d, 38)),
          pixelTwipsPerMetre(h, sle32(d, 42))};
}

Size wmfSize(std::span<const uint8_t> d) {
  if (d.size() < 22) return {};
  int64_t width = sle16(d, 10) - sle16(d, 6);
  int64_t height = sle16(d, 12) - sle16(d, 8);
  int64_t perInch = le16(d, 14);
  if (perInch == 0) return {};
  return {std::abs(width) * kTwipsPerInch / perInch,
          std::abs(height) * kTwipsPerInch / perInch};
}

Size emfSize(std::span<const uint8_t> d) {
  if (d.size() < 44) return {};
  // The frame, in hundredths of a millimetre; else the bounds in pixels.
  int64_t fw = sle32(d, 32) - sle32(d, 24);
  int64_t fh = sle32(d, 36) - sle32(d, 28);
  if (fw > 0 && fh > 0) {
    return {fw * kTwipsPerInch / 2540, fh * kTwipsPerInch / 2540};
  }
  int64_t bw = sle32(d, 16) - sle32(d, 8) + 1;
  int64_t bh = sle32(d, 20) - sle32(d, 12) + 1;
  if (bw > 0 && bh > 0) return {pixelTwips(bw, 0), pixelTwips(bh, 0)};
  return {};
}

// The UTF-8 of a document name with its control characters left out.
std::string decodeName(const std::string& bytes, const CodePage& codePage) {
  std::string out;
  for (char c : bytes) {
    // Judged as decoded: a code page may give a letter's byte to a control
    // character, and a control's byte to a letter.
    std::string_view utf8 = codePage.utf8(static_cast<uint8_t>(c));
    auto first = utf8.empty() ? 0 : static_cast<uint8_t>(utf8[0]);
    if (utf8.empty() || (utf8.size() == 1 && (first < 0x20 || first == 0x7F)) ||
        isC1Control(utf8)) {
      continue;
    }
    out.append(utf8);
  }
  return out;
}

template <typename T>
void release(T& container) {
  if (container.capacity() * sizeof(typename T::value_type) > kKeepCapacity) {
    T().swap(container);
  } else {
    container.clear();
  }
}

// Counts in the item and span codings: seven bits a byte, low bits first.
void putCount(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}
void putSigned(std::string& out, int64_t n) {
  putCount(out, n < 0 ? ~(static_cast<uint64_t>(n) << 1)
                      : static_cast<uint64_t>(n) << 1);
}
// The codings hold only what the model wrote, so reads trust them.
uint64_t getCount(const std::string& in, size_t& pos) {
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<uint8_t>(in[pos++]);
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return n;
  }
}
int64_t getSigned(const std::string& in, size_t& pos) {
  uint64_t v = getCount(in, pos);
  return (v & 1) != 0 ? static_cast<int64_t>(~(v >> 1))
                      : static_cast<int64_t>(v >> 1);
}

constexpr uint8_t kSpanBold = 1, kSpanItalic = 2, kSpanUnderline = 4,
                  kSpanStrike = 8, kSpanColour = 16;

}  // namespace

// ---------------------------------------------------------------------------
// The paragraph's codings.

void InlineList::iterator::decode() {
  if (list_ == nullptr || index_ >= list_->count_) return;
  const std::string& b = list_->bytes_;
  size_t pos = pos_;
  auto first = static_cast<uint8_t>(b[pos++]);
  item_ = Inline{};
  item_.kind = static_cast<InlineKind>(first & 0x0F);
  item_.leader = static_cast<Leader>(first >> 4);
  if (item_.kind == InlineKind::text) {
    item_.offset = textOffset_;
    item_.length = static_cast<uint32_t>(getCount(b, pos));
  } else if (item_.kind == InlineKind::object) {
    item_.offset = objectIndex_;
  }
  next_ = pos;
}

InlineList::iterator& InlineList::iterator::operator++() {
  if (item_.kind == InlineKind::text) textOffset_ += item_.length;
  if (item_.kind == InlineKind::object) ++objectIndex_;
  pos_ = next_;
  ++index_;
  decode();
  return *this;
}

InlineList::iterator InlineList::begin() const {
  iterator it;
  it.list_ = this;
  it.decode();
  return it;
}

InlineList::iterator InlineList::end() const {
  iterator it;
  it.list_ = this;
  it.index_ = count_;
  return it;
}

Inline InlineList::operator[](uint32_t i) const {
  if (cursor_.list_ != this || i < cursor_.index_) cursor_ = begin();
  while (cursor_.index_ < i && cursor_.index_ < count_) ++cursor_;
  return i < count_ ? *cursor_ : Inline{};
}

void InlineList::add(InlineKind kind, Leader leader, uint32_t length) {
  seal();
  bytes_.push_back(static_cast<char>(static_cast<uint8_t>(kind) |
                                     static_cast<uint8_t>(leader) << 4));
  ++count_;
  last_ = kind;
  switch (kind) {
    case InlineKind::tab:
      ++tabs_;
      trailingBreaks_ = 0;
      break;
    case InlineKind::lineBreak:
      ++trailingBreaks_;
      break;
    case InlineKind::pageBreak:
      ++pageBreaks_;
      trailingBreaks_ = 0;
      break;
    case InlineKind::headerAnchor:
    case InlineKind::footerAnchor:
      ++anchors_;
      break;
    default:
      trailingBreaks_ = 0;
      break;
  }
  if (kind == InlineKind::text) {
    openText_ = length;
    textOpen_ = true;
  }
}

void InlineList::seal() {
  if (!textOpen_) return;
  putCount(bytes_, openText_);
  textOpen_ = false;
}

void InlineList::dropLastBreak() {
  bytes_.pop_back();
  --count_;
  --trailingBreaks_;
  last_ = InlineKind::headerAnchor;  // unknown, and neither text nor break
  cursor_ = iterator{};
}

void InlineList::clear() {
  if (bytes_.capacity() > kKeepCapacity) {
    std::string().swap(bytes_);
  } else {
    bytes_.clear();
  }
  count_ = 0;
  openText_ = 0;
  textOpen_ = false;
  tabs_ = pageBreaks_ = anchors_ = trailingBreaks_ = 0;
  cursor_ = iterator{};
}

void SpanList::iterator::decode() {
  if (list_ == nullptr || index_ >= list_->count_) return;
  const std::string& b = list_->bytes_;
  size_t pos = pos_;
  auto items = static_cast<uint32_t>(getCount(b, pos));
  CharProps& c = span_.props;
  c = CharProps{};
  c.font = getSigned(b, pos);
  c.size = static_cast<uint32_t>(getCount(b, pos));
  auto flags = static_cast<uint8_t>(b[pos++]);
  c.bold = (flags & kSpanBold) != 0;
  c.italic = (flags & kSpanItalic) != 0;
  c.underline = (flags & kSpanUnderline) != 0;
  c.strike = (flags & kSpanStrike) != 0;
  c.hasColour = (flags & kSpanColour) != 0;
  if (c.hasColour) c.colour = static_cast<uint32_t>(getCount(b, pos));
  const std::vector<std::string>* fonts = list_->fonts_;
  if (fonts != nullptr && c.font >= 0 &&
      static_cast<uint64_t>(c.font) < fonts->size()) {
    c.fontName = (*fonts)[static_cast<size_t>(c.font)];
  }
  span_.begin = span_.end;
  span_.end += items;
  next_ = pos;
}

SpanList::iterator& SpanList::iterator::operator++() {
  pos_ = next_;
  ++index_;
  decode();
  return *this;
}

SpanList::iterator SpanList::begin() const {
  iterator it;
  it.list_ = this;
  it.decode();
  return it;
}

SpanList::iterator SpanList::end() const {
  iterator it;
  it.list_ = this;
  it.index_ = count_;
  return it;
}

Span SpanList::operator[](uint32_t i) const {
  if (cursor_.list_ != this || i < cursor_.index_) cursor_ = begin();
  while (cursor_.index_ < i && cursor_.index_ < count_) ++cursor_;
  return i < count_ ? *cursor_ : Span{};
}

void SpanList::add(const CharProps& c, uint32_t items) {
  putCount(bytes_, items);
  putSigned(bytes_, c.font);
  putCount(bytes_, c.size);
  uint8_t flags = (c.bold ? kSpanBold : 0) | (c.italic ? kSpanItalic : 0) |
                  (c.underline ? kSpanUnderline : 0) |
                  (c.strike ? kSpanStrike : 0) |
                  (c.hasColour ? kSpanColour : 0);
  bytes_.push_back(static_cast<char>(flags));
  if (c.hasColour) putCount(bytes_, c.colour);
  ++count_;
}

void SpanList::clear() {
  if (bytes_.capacity() > kKeepCapacity) {
    std::string().swap(bytes_);
  } else {
    bytes_.clear();
  }
  count_ = 0;
  cursor_ = iterator{};
}

ItemWalk::ItemWalk(const Paragraph& p)
    : item_(p.items.begin()),
      end_(p.items.end()),
      span_(p.spans.begin()),
      spansEnd_(p.spans.end()) {}

void ItemWalk::next() {
  ++item_;
  while (span_ != spansEnd_ && item_.index() >= span_->end) ++span_;
}

Flow flowOf(StreamKind kind) {
  switch (kind) {
    case StreamKind::header:
      return Flow::header;
    case StreamKind::footer:
      return Flow::footer;
    case StreamKind::main:
      break;
  }
  return Flow::main;
}

const char* flowName(Flow flow) {
  switch (flow) {
    case Flow::header:
      return "header";
    case Flow::footer:
      return "footer";
    case Flow::main:
      break;
  }
  return "main";
}

Leader leaderOf(uint8_t byte) {
  switch (byte) {
    case MSW_LEADER_DOTS:
      return Leader::dots;
    case MSW_LEADER_HYPHENS:
      return Leader::hyphens;
    case MSW_LEADER_UNDERSCORES:
      return Leader::underscores;
    case MSW_LEADER_EQUALS:
      return Leader::equals;
    default:
      return Leader::none;
  }
}

char leaderChar(Leader leader) {
  switch (leader) {
    case Leader::dots:
      return static_cast<char>(MSW_LEADER_DOTS);
    case Leader::hyphens:
      return static_cast<char>(MSW_LEADER_HYPHENS);
    case Leader::underscores:
      return static_cast<char>(MSW_LEADER_UNDERSCORES);
    case Leader::equals:
      return static_cast<char>(MSW_LEADER_EQUALS);
    case Leader::none:
      break;
  }
  return 0;
}

const char* mediaTypeName(MediaType type) {
  switch (type) {
    case MediaType::png:
      return "image/png";
    case MediaType::jpeg:
      return "image/jpeg";
    case MediaType::gif:
      return "image/gif";
    case MediaType::bmp:
      return "image/bmp";
    case MediaType::wmf:
      return "application/x-msmetafile";
    case MediaType::emf:
      return "image/emf";
    case MediaType::compoundFile:
      return "application/x-ole-storage";
    case MediaType::unknown:
      break;
  }
  return "application/octet-stream";
}

const char* mediaTypeExtension(MediaType type) {
  switch (type) {
    case MediaType::png:
      return "png";
    case MediaType::jpeg:
      return "jpg";
    case MediaType::gif:
      return "gif";
    case MediaType::bmp:
      return "bmp";
    case MediaType::wmf:
      return "wmf";
    case MediaType::emf:
      return "emf";
    case MediaType::compoundFile:
      return "ole";
    case MediaType::unknown:
      break;
  }
  return "bin";
}

bool isPicture(MediaType type) {
  return type != MediaType::unknown && type != MediaType::compoundFile;
}

bool isWebImage(MediaType type) {
  return type == MediaType::png || type == MediaType::jpeg ||
         type == MediaType::gif || type == MediaType::bmp;
}

MediaType mediaTypeOf(std::span<const uint8_t> d) {
  if (startsWith(d, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    return MediaType::png;
  }
  if (startsWith(d, {0xFF, 0xD8, 0xFF})) return MediaType::jpeg;
  if (startsWith(d, {'G', 'I', 'F', '8', '7', 'a'}) ||
      startsWith(d, {'G', 'I', 'F', '8', '9', 'a'})) {
    return MediaType::gif;
  }
  // A bitmap file: "BM", its size, and a pixel offset inside it.
  if (d.size() >= 26 && startsWith(d, {'B', 'M'})) {
    uint32_t offset = le32(d, 10);
    if (offset >= 26 && offset <= d.size()) return MediaType::bmp;
  }
  if (d.size() >= 22 && startsWith(d, {0xD7, 0xCD, 0xC6, 0x9A})) {
    return MediaType::wmf;
  }
  if (d.size() >= 44 && le32(d, 0) == 1 &&
      startsWith(d.subspan(40), {' ', 'E', 'M', 'F'})) {
    return MediaType::emf;
  }
  if (startsWith(d, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return MediaType::compoundFile;
  }
  return MediaType::unknown;
}

Size naturalSize(MediaType type, std::span<const uint8_t> d) {
  Size s;
  switch (type) {
    case MediaType::png:
      s = pngSize(d);
      break;
    case MediaType::jpeg:
      s = jpegSize(d);
      break;
    case MediaType::gif:
      if (d.size() >= 10) {
        s = {pixelTwips(le16(d, 6), 0), pixelTwips(le16(d, 8), 0)};
      }
      break;
    case MediaType::bmp:
      s = bmpSize(d);
      break;
    case MediaType::wmf:
      s = wmfSize(d);
      break;
    case MediaType::emf:
      s = emfSize(d);
      break;
    case MediaType::compoundFile:
    case MediaType::unknown:
      break;
  }
  if (s.width <= 0 || s.height <= 0) return {};
  return s;
}

Size fitSize(Size size, int64_t maxWidth, int64_t maxHeight) {
  if (size.width <= 0 || size.height <= 0) return {};
  if (maxWidth > 0 && size.width > maxWidth) {
    size.height = std::max<int64_t>(size.height * maxWidth / size.width, 1);
    size.width = maxWidth;
  }
  if (maxHeight > 0 && size.height > maxHeight) {
    size.width = std::max<int64_t>(size.width * maxHeight / size.height, 1);
    size.height = maxHeight;
  }
  return size;
}

// ---------------------------------------------------------------------------

DocumentModel::DocumentModel(ModelSink& writer, const ModelOptions& options)
    : writer_(writer),
      codePage_(options.codePage != nullptr ? options.codePage
                                            : &CodePage::windows1252()),
      splitter_(*codePage_),
      symbolSplitter_(CodePage::symbolEncoding()) {
  info_.date = options.date;
  paragraph_.spans.fonts_ = &info_.fonts;
}

void DocumentModel::beginDocument(const DocumentCallbacks& callbacks) {
  callbacks_ = &callbacks;
}

// The writer's document begins once the layout and first columns are known.
void DocumentModel::start() {
  if (begun_) return;
  begun_ = true;
  // Built once: spans keep views of these names.
  if (callbacks_ != nullptr) {
    for (const std::string& name : callbacks_->fonts()) {
      info_.fonts.push_back(decodeName(name, *codePage_));
      info_.faces.push_back(faceFor(info_.fonts.back()));
    }
  }
  streams_ = writer_.takesItems();
  writer_.beginDocument(info_);
}

void DocumentModel::beginStream(StreamKind kind, int /*mode*/) {
  if (inStream_) endStream(kind);
  flow_ = flowOf(kind);
  inStream_ = true;
  // Every stream starts from nothing told: the reader sends its first run
  // against an all-zero state.
  char_ = CharProps{};
  para_ = ParagraphProps{};
  afterCr_ = false;
  inParaGroup_ = false;
  contentStarted_ = false;
  if (flow_ != Flow::main) {
    start();
    writer_.beginFlow(flow_);
    flowOpen_ = true;
  }
}

void DocumentModel::token(StreamKind /*kind*/, const Token& t,
                          const ObjectData* object) {
  if (!flowOpen_ && t.code != TK_PAGE_LAYOUT && t.code != TK_COLUMNS) {
    start();
    writer_.beginFlow(flow_);
    flowOpen_ = true;
  }
  if (t.code != TK_PARA_FORMAT && t.code != TK_TAB_STOPS &&
      t.code != TK_PARA_SPACING && t.code != TK_PARA_FLAG) {
    inParaGroup_ = false;
  }
  switch (t.code) {
    case TK_PARA_END:
    case TK_LINE_BREAK:
    case TK_TAB:
    case TK_PAGE_BREAK:
    case TK_FIELD:
    case TK_OBJECT:
      contentComing();
      break;
    default:
      break;
  }
  switch (t.code) {
    case TK_TEXT: {
      // Text in the Symbol face shows what its glyphs are, not letters.
      bool symbol = char_.font >= 0 &&
                    static_cast<uint64_t>(char_.font) < info_.faces.size() &&
                    info_.faces[static_cast<size_t>(char_.font)].symbolEncoded;
      (symbol ? symbolSplitter_ : splitter_).split(t.bytes, afterCr_, *this);
      return;
    }
    case TK_PARA_END:
      finishParagraph(true);
      afterCr_ = true;
      return;
    case TK_LINE_BREAK:
      addItem(InlineKind::lineBreak);
      break;
    case TK_TAB:
      addItem(InlineKind::tab, leaderOf(t.byte));
      break;
    case TK_PAGE_BREAK:
      addItem(InlineKind::pageBreak);
      break;
    case TK_FIELD:
      if (t.form == MSW_FIELD_FORM_FILL && t.byte == MSW_FIELD_PAGE_NUMBER) {
        addItem(InlineKind::pageNumber);
      } else if (t.form == MSW_FIELD_FORM_FILL && t.byte == MSW_FIELD_DATE) {
        addItem(InlineKind::date);
      } else if (t.form == MSW_FIELD_FORM_ANCHOR &&
                 t.byte == MSW_FIELD_HEADER_ANCHOR) {
        info_.headerAnchor = true;
        addItem(InlineKind::headerAnchor);
      } else if (t.form == MSW_FIELD_FORM_ANCHOR &&
                 t.byte == MSW_FIELD_FOOTER_ANCHOR) {
        info_.footerAnchor = true;
        addItem(InlineKind::footerAnchor);
      }
      break;
    case TK_OBJECT:
      this->object(t, object);
      break;
    case TK_FONT:
      char_.font = t.values[0] < 0 ? -1 : t.values[0];
      char_.fontName = {};
      if (char_.font >= 0 &&
          static_cast<uint64_t>(char_.font) < info_.fonts.size()) {
        char_.fontName = info_.fonts[static_cast<size_t>(char_.font)];
      }
      char_.size = static_cast<uint32_t>(
          std::clamp<int64_t>(t.values[1], 0, kMaxFontSize));
      return;
    case TK_COLOR:
      // COLORREF 0x00BBGGRR; 0 is no colour, as is the end form.
      char_.hasColour = t.byte == kColourStart && t.values[0] != 0;
      if (char_.hasColour) {
        auto ref = static_cast<uint32_t>(t.values[0]);
        char_.colour =
            (ref & 0xFFu) << 16 | (ref & 0xFF00u) | (ref >> 16 & 0xFFu);
      } else {
        char_.colour = 0;
      }
      return;
    case TK_ATTRIBUTE: {
      auto v = static_cast<uint32_t>(t.values[0]);
      bool on = (v & kAttributeOn) != 0;
      uint32_t which = v & ~kAttributeOn;
      if (which == kBold) char_.bold = on;
      if (which == kItalic) char_.italic = on;
      if (which == kUnderline) char_.underline = on;
      if (which == kStrike) char_.strike = on;
      return;
    }
    case TK_PARA_FORMAT:
      startParaGroup();
      para_.left = clampTwips(t.values[0], -kMaxTwips, kMaxTwips);
      para_.right = clampTwips(t.values[1], -kMaxTwips, kMaxTwips);
      para_.firstLine = clampTwips(t.values[2], -kMaxTwips, kMaxTwips);
      para_.alignment = t.byte <= static_cast<uint8_t>(Alignment::justify)
                            ? static_cast<Alignment>(t.byte)
                            : Alignment::left;
      return;
    case TK_TAB_STOPS:
      startParaGroup();
      para_.tabs.clear();
      for (uint32_t i = 0; i < t.tabCount && i < kMaxTabStops; ++i) {
        TabStopProps stop;
        stop.position = clampTwips(t.tabs[i].position, 0, kMaxTwips);
        stop.kind = t.tabs[i].kind <= static_cast<uint8_t>(TabKind::decimal)
                        ? static_cast<TabKind>(t.tabs[i].kind)
                        : TabKind::left;
        para_.tabs.push_back(stop);
      }
      std::stable_sort(para_.tabs.begin(), para_.tabs.end(),
                       [](const TabStopProps& a, const TabStopProps& b) {
                         return a.position < b.position;
                       });
      return;
    case TK_PARA_SPACING:
      startParaGroup();
      para_.spaceBefore = clampTwips(t.values[0], 0, kMaxTwips);
      para_.spaceAfter = clampTwips(t.values[1], 0, kMaxTwips);
      return;
    case TK_PARA_FLAG:
      startParaGroup();
      para_.flag = t.byte == kParaFlagSet;
      return;
    case TK_PAGE_LAYOUT:
      layout(t);
      return;
    case TK_COLUMNS:
      columns(t);
      return;
    default:
      return;
  }
  afterCr_ = false;
}

void DocumentModel::endStream(StreamKind /*kind*/) {
  if (!inStream_) return;
  inStream_ = false;
  if (!flowOpen_) {
    // A main text with no content still makes a document.
    start();
    writer_.beginFlow(flow_);
    flowOpen_ = true;
  }
  InlineList& items = paragraph_.items;
  if (flow_ != Flow::main && !items.empty() &&
      items.last_ == InlineKind::lineBreak) {
    // The line end that closes a header or footer block ends its text.
    items.dropLastBreak();
    if (spanOpen_ && items.size() == spanBegin_) spanOpen_ = false;
    finishParagraph(true);
  } else if (pendingContent()) {
    finishParagraph(false);
  }
  writer_.endFlow(flow_);
  flowOpen_ = false;
}

void DocumentModel::endDocument() {
  if (inStream_) endStream(StreamKind::main);
  if (!begun_) {
    start();
    writer_.beginFlow(Flow::main);
    writer_.endFlow(Flow::main);
  }
  writer_.endDocument(info_);
}

size_t DocumentModel::heldBytes() const {
  const Paragraph& p = paragraph_;
  return p.text.capacity() + p.items.heldBytes() + p.spans.heldBytes() +
         p.objects.capacity() * sizeof(ObjectInfo) +
         p.props.tabs.capacity() * sizeof(TabStopProps) +
         objectBytes_.capacity() + objectOffsets_.capacity() * sizeof(size_t);
}

void DocumentModel::text(std::string_view utf8) {
  afterCr_ = false;
  if (utf8.empty()) return;
  contentComing();
  if (streaming()) {
    contentStarted_ = true;
    ++streamedItems_;
    Inline item;
    item.length = static_cast<uint32_t>(utf8.size());
    writer_.item(flow_, item, utf8, char_, nullptr);
    return;
  }
  InlineList& items = paragraph_.items;
  paragraph_.text.append(utf8);
  // Consecutive text of one span is one item.
  if (items.textOpen_ && spanOpen_ && span_ == char_) {
    items.extendText(static_cast<uint32_t>(utf8.size()));
    return;
  }
  addItem(InlineKind::text, Leader::none, static_cast<uint32_t>(utf8.size()));
}

void DocumentModel::tab() {
  contentComing();
  addItem(InlineKind::tab);
}

void DocumentModel::lineEnd() {
  contentComing();
  addItem(InlineKind::lineBreak);
}

// Content after a section's end is in a single column again.
void DocumentModel::contentComing() {
  if (!sectionClosed_ || flow_ != Flow::main) return;
  sectionClosed_ = false;
  if (section_ == Columns{}) return;
  if (pendingContent()) finishParagraph(false);
  section_ = Columns{};
  writer_.columnsChange(flow_, section_);
}

void DocumentModel::addItem(InlineKind kind, Leader leader, uint32_t length) {
  Paragraph& p = paragraph_;
  if (streaming()) {
    contentStarted_ = true;
    ++streamedItems_;
    Inline item;
    item.kind = kind;
    item.leader = leader;
    item.length = length;
    writer_.item(flow_, item, {}, char_, nullptr);
    return;
  }
  // A paragraph takes the formatting in force where its content begins. An
  // anchor is no content: the header's and footer's stretch comes before
  // the formatting of the paragraph that follows it.
  if (!contentStarted_ && kind != InlineKind::headerAnchor &&
      kind != InlineKind::footerAnchor) {
    p.props = para_;
    contentStarted_ = true;
  }
  if (!spanOpen_ || !(span_ == char_)) {
    closeSpan();
    span_ = char_;
    spanBegin_ = p.items.size();
    spanOpen_ = true;
  }
  if (kind == InlineKind::tab && firstLeader_ == Leader::none) {
    firstLeader_ = leader;
  }
  p.items.add(kind, leader, length);
}

void DocumentModel::closeSpan() {
  if (spanOpen_ && paragraph_.items.size() > spanBegin_) {
    paragraph_.spans.add(span_, paragraph_.items.size() - spanBegin_);
  }
  spanOpen_ = false;
}

// A group of paragraph tokens starts a new paragraph run, whose tab stops
// come with it or that has none.
void DocumentModel::startParaGroup() {
  if (inParaGroup_) return;
  para_.tabs.clear();
  inParaGroup_ = true;
}

void DocumentModel::finishParagraph(bool ended) {
  Paragraph& p = paragraph_;
  if (streaming()) {
    writer_.paragraphEnd(flow_, ended);
    streamedItems_ = 0;
    contentStarted_ = false;
    firstLeader_ = Leader::none;
    return;
  }
  if (!contentStarted_) p.props = para_;
  p.ended = ended;
  closeSpan();
  p.items.seal();
  // The run's one leader belongs to all its stops.
  p.props.leader = firstLeader_;
  for (TabStopProps& stop : p.props.tabs) stop.leader = p.props.leader;
  for (size_t i = 0; i < p.objects.size(); ++i) {
    ObjectInfo& o = p.objects[i];
    size_t end = i + 1 < objectOffsets_.size() ? objectOffsets_[i + 1]
                                               : objectBytes_.size();
    o.data = std::span<const uint8_t>(objectBytes_)
                 .subspan(objectOffsets_[i], end - objectOffsets_[i]);
  }
  writer_.paragraph(flow_, p);
  p.items.clear();
  p.spans.clear();
  release(p.objects);
  release(objectBytes_);
  release(objectOffsets_);
  if (p.text.capacity() > kKeepCapacity) {
    std::string().swap(p.text);
  } else {
    p.text.clear();
  }
  contentStarted_ = false;
  firstLeader_ = Leader::none;
}

void DocumentModel::layout(const Token& t) {
  ++layouts_;
  auto headerMode = static_cast<int>(t.values[kHeaderModeValue]);
  auto footerMode = static_cast<int>(t.values[kFooterModeValue]);
  if (layouts_ == 1) {
    firstHeaderMode_ = headerMode;
    firstFooterMode_ = footerMode;
    // A page without a usable width keeps the defaults.
    const int64_t* v = t.values;
    int64_t width = v[MSW_LAYOUT_PAGE_WIDTH];
    if (width >= kMinPageTwips && width <= kMaxTwips) {
      PageSetup& page = info_.page;
      page.fromDocument = true;
      page.width = width;
      int64_t height = v[MSW_LAYOUT_PAGE_HEIGHT];
      if (height >= kMinPageTwips && height <= kMaxTwips) page.height = height;
      page.marginLeft = clampTwips(v[MSW_LAYOUT_MARGIN_LEFT], 0, width / 3);
      page.marginTop = clampTwips(v[MSW_LAYOUT_MARGIN_TOP], 0, page.height / 4);
      page.marginRight = clampTwips(v[MSW_LAYOUT_MARGIN_RIGHT], 0, width / 3);
      page.marginBottom =
          clampTwips(v[MSW_LAYOUT_MARGIN_BOTTOM], 0, page.height / 4);
    }
  } else {
    // A later layout comes only after the first page break, when the first
    // page was to show no header or no footer.
    if (firstHeaderMode_ == MSW_STREAM_NONE && headerMode != MSW_STREAM_NONE) {
      info_.headerOffFirstPage = true;
    }
    if (firstFooterMode_ == MSW_STREAM_NONE && footerMode != MSW_STREAM_NONE) {
      info_.footerOffFirstPage = true;
    }
  }
  info_.headerMode = headerMode;
  info_.footerMode = footerMode;
}

void DocumentModel::columns(const Token& t) {
  if (flow_ != Flow::main) return;  // a header or footer has no sections
  if (t.columnsEnd) {
    if (flowOpen_) sectionClosed_ = true;
    return;
  }
  Columns c;
  c.count =
      static_cast<uint32_t>(std::clamp<int64_t>(t.values[0], 1, kMaxColumns));
  c.spacing = clampTwips(t.values[1], 0, kMaxTwips);
  c.flag = t.byte == kColumnsFlagSet;
  sectionClosed_ = false;
  if (!flowOpen_) {
    info_.columns = c;
    info_.sectioned = true;
    section_ = c;
    return;
  }
  if (c == section_) return;
  if (pendingContent()) finishParagraph(false);
  section_ = c;
  writer_.columnsChange(flow_, c);
}

void DocumentModel::object(const Token& t, const ObjectData* data) {
  ObjectInfo o;
  o.index = objectNumber(t.bytes);
  for (int i = 0; i < 4; ++i)
    o.tokenValues[i] = static_cast<uint32_t>(t.values[i]);
  const bool streamed = streaming();
  size_t offset = objectBytes_.size();
  if (data != nullptr) {
    o.read = data->read;
    o.error = data->error;
    o.extractedPath = data->extractedPath;
    if (data->read) {
      // Handed on at once, the data is the driver's for the call.
      if (streamed) {
        o.data = data->data;
      } else {
        objectBytes_.insert(objectBytes_.end(), data->data.begin(),
                            data->data.end());
      }
      o.type = mediaTypeOf(data->data);
      o.natural = fitSize(naturalSize(o.type, data->data),
                          info_.page.textWidth(), info_.page.textHeight());
    }
  }
  if (streamed) {
    contentStarted_ = true;
    ++streamedItems_;
    Inline item;
    item.kind = InlineKind::object;
    writer_.item(flow_, item, {}, char_, &o);
    return;
  }
  paragraph_.objects.push_back(std::move(o));
  objectOffsets_.push_back(offset);
  addItem(InlineKind::object);
}

}  // namespace msw::host
