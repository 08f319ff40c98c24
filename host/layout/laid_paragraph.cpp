#include "host/layout/laid_paragraph.h"

#include <cstring>

namespace msw::host {

namespace {

// The most bytes one string or object of a record may claim when read
// back: the file is our own, but a short read must not ask for more.
constexpr uint64_t kMaxFieldBytes = uint64_t{1} << 32;

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void i64(int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(u >> (8 * i)));
  }
  void bytes(const void* data, size_t size) {
    i64(static_cast<int64_t>(size));
    out_.append(static_cast<const char*>(data), size);
  }
  const std::string& out() const { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}
  bool ok() const { return ok_; }
  uint8_t u8() {
    int c = ok_ ? std::fgetc(file_) : EOF;
    if (c == EOF) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint8_t>(c);
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  int64_t i64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(u8()) << (8 * i);
    return static_cast<int64_t>(v);
  }
  template <typename Bytes>
  void bytes(Bytes& into) {
    uint64_t size = static_cast<uint64_t>(i64());
    if (!ok_ || size > kMaxFieldBytes) {
      ok_ = false;
      return;
    }
    into.resize(size);
    if (size != 0 && std::fread(into.data(), 1, size, file_) != size) {
      ok_ = false;
    }
  }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

void putProps(Writer& w, const CharProps& c) {
  w.i64(c.font);
  w.u32(c.size);
  w.u32(c.colour);
  w.u8(static_cast<uint8_t>(c.hasColour | c.bold << 1 | c.italic << 2 |
                            c.underline << 3 | c.strike << 4));
}

void getProps(Reader& r, CharProps& c) {
  c = CharProps{};
  c.font = r.i64();
  c.size = r.u32();
  c.colour = r.u32();
  uint8_t f = r.u8();
  c.hasColour = (f & 1) != 0;
  c.bold = (f & 2) != 0;
  c.italic = (f & 4) != 0;
  c.underline = (f & 8) != 0;
  c.strike = (f & 16) != 0;
}

}  // namespace

void splitParagraph(const Paragraph& p,
                    const std::function<void(LaidParagraph&)>& each) {
  LaidParagraph part;
  part.props = p.props;
  size_t textBytes = 0;
  size_t unbroken = 0;  // bytes since the last place a line may break
  bool shown = false;   // the part holds something but an anchor
  auto flush = [&](bool last, bool breakAfter) {
    part.lastPart = last;
    part.breakAfter = breakAfter;
    part.anchorOnly = !shown && !part.pieces.empty() && !breakAfter;
    each(part);
    part.pieces.clear();
    part.objects.clear();
    part.continued = true;
    textBytes = 0;
    unbroken = 0;
    shown = false;
  };
  auto add = [&](LaidPiece piece) {
    if (piece.kind == InlineKind::text && !part.pieces.empty() &&
        part.pieces.back().kind == InlineKind::text &&
        part.pieces.back().props == piece.props) {
      part.pieces.back().text += piece.text;
    } else {
      part.pieces.push_back(std::move(piece));
    }
  };
  for (ItemWalk walk(p); !walk.done(); walk.next()) {
    const Inline& item = walk.item();
    LaidPiece piece;
    piece.kind = item.kind;
    piece.leader = item.leader;
    piece.props = walk.props();
    piece.props.fontName = {};
    switch (item.kind) {
      case InlineKind::pageBreak:
        flush(false, true);
        continue;
      case InlineKind::headerAnchor:
      case InlineKind::footerAnchor:
        part.pieces.push_back(piece);
        continue;
      case InlineKind::object: {
        if (item.offset >= p.objects.size()) continue;
        const ObjectInfo& o = p.objects[item.offset];
        LaidObject laid{o.index, o.type, o.read, o.natural, o.error, {}};
        laid.data.assign(o.data.begin(), o.data.end());
        piece.object = static_cast<uint32_t>(part.objects.size());
        part.objects.push_back(std::move(laid));
        break;
      }
      case InlineKind::text: {
        std::string_view text = p.textOf(item);
        // Cut after a space once the part is full, or anywhere (between
        // characters) in a run that gives the line breaker no space.
        size_t from = 0;
        for (size_t i = 0; i < text.size(); ++i) {
          const char c = text[i];
          ++textBytes;
          bool cut = false;
          if (c == ' ') {
            unbroken = 0;
            cut = textBytes >= kPartBytes;
          } else if (++unbroken >= kUnbrokenBytes && i + 1 < text.size() &&
                     (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) {
            unbroken = 0;
            cut = true;
          }
          if (!cut || i + 1 == text.size()) continue;
          LaidPiece head = piece;
          head.text = std::string(text.substr(from, i + 1 - from));
          add(std::move(head));
          shown = true;
          flush(false, false);
          from = i + 1;
        }
        piece.text = std::string(text.substr(from));
        break;
      }
      case InlineKind::tab:
      case InlineKind::lineBreak:
        unbroken = 0;
        textBytes += 1;
        break;
      case InlineKind::pageNumber:
      case InlineKind::date:
        unbroken += 10;
        textBytes += 10;
        break;
      default:
        textBytes += 8;
        break;
    }
    shown = true;
    add(std::move(piece));
    if (textBytes >= kPartBytes || unbroken >= kUnbrokenBytes) {
      flush(false, false);
    }
  }
  flush(true, false);
}

bool writeSpoolRecord(std::FILE* file, const SpoolRecord& record) {
  Writer w;
  w.u8(record.isColumns ? 2 : 1);
  if (record.isColumns) {
    w.u32(record.columns.count);
    w.i64(record.columns.spacing);
  } else {
    const LaidParagraph& p = record.paragraph;
    const ParagraphProps& pp = p.props;
    w.i64(pp.left);
    w.i64(pp.right);
    w.i64(pp.firstLine);
    w.u8(static_cast<uint8_t>(pp.alignment));
    w.i64(pp.spaceBefore);
    w.i64(pp.spaceAfter);
    w.u8(static_cast<uint8_t>(pp.leader));
    w.u32(static_cast<uint32_t>(pp.tabs.size()));
    for (const TabStopProps& t : pp.tabs) {
      w.i64(t.position);
      w.u8(static_cast<uint8_t>(t.kind));
      w.u8(static_cast<uint8_t>(t.leader));
    }
    w.u8(static_cast<uint8_t>(p.continued | p.lastPart << 1 |
                              p.breakAfter << 2 | p.anchorOnly << 3));
    w.u32(static_cast<uint32_t>(p.pieces.size()));
    for (const LaidPiece& piece : p.pieces) {
      w.u8(static_cast<uint8_t>(piece.kind));
      w.u8(static_cast<uint8_t>(piece.leader));
      putProps(w, piece.props);
      w.bytes(piece.text.data(), piece.text.size());
      w.u32(piece.object);
    }
    w.u32(static_cast<uint32_t>(p.objects.size()));
    for (const LaidObject& o : p.objects) {
      w.i64(o.index);
      w.u8(static_cast<uint8_t>(o.type));
      w.u8(o.read ? 1 : 0);
      w.i64(o.natural.width);
      w.i64(o.natural.height);
      w.bytes(o.error.data(), o.error.size());
      w.bytes(o.data.data(), o.data.size());
    }
  }
  const std::string& out = w.out();
  return std::fwrite(out.data(), 1, out.size(), file) == out.size();
}

bool readSpoolRecord(std::FILE* file, SpoolRecord& record, bool& error) {
  error = false;
  int tag = std::fgetc(file);
  if (tag == EOF) return false;
  Reader r(file);
  record.isColumns = tag == 2;
  if (record.isColumns) {
    record.columns.count = r.u32();
    record.columns.spacing = r.i64();
  } else {
    LaidParagraph& p = record.paragraph;
    ParagraphProps& pp = p.props;
    pp = ParagraphProps{};
    pp.left = r.i64();
    pp.right = r.i64();
    pp.firstLine = r.i64();
    pp.alignment = static_cast<Alignment>(r.u8() & 3);
    pp.spaceBefore = r.i64();
    pp.spaceAfter = r.i64();
    pp.leader = static_cast<Leader>(r.u8());
    uint32_t tabs = r.u32();
    for (uint32_t i = 0; r.ok() && i < tabs && i < 1024; ++i) {
      TabStopProps t;
      t.position = r.i64();
      t.kind = static_cast<TabKind>(r.u8() & 3);
      t.leader = static_cast<Leader>(r.u8());
      pp.tabs.push_back(t);
    }
    uint8_t flags = r.u8();
    p.continued = (flags & 1) != 0;
    p.lastPart = (flags & 2) != 0;
    p.breakAfter = (flags & 4) != 0;
    p.anchorOnly = (flags & 8) != 0;
    uint32_t pieces = r.u32();
    p.pieces.clear();
    for (uint32_t i = 0; r.ok() && i < pieces; ++i) {
      LaidPiece piece;
      piece.kind = static_cast<InlineKind>(r.u8());
      piece.leader = static_cast<Leader>(r.u8());
      getProps(r, piece.props);
      r.bytes(piece.text);
      piece.object = r.u32();
      p.pieces.push_back(std::move(piece));
    }
    uint32_t objects = r.u32();
    p.objects.clear();
    for (uint32_t i = 0; r.ok() && i < objects; ++i) {
      LaidObject o;
      o.index = static_cast<long>(r.i64());
      o.type = static_cast<MediaType>(r.u8());
      o.read = r.u8() != 0;
      o.natural.width = r.i64();
      o.natural.height = r.i64();
      r.bytes(o.error);
      r.bytes(o.data);
      p.objects.push_back(std::move(o));
    }
  }
  error = !r.ok();
  return r.ok();
}

}  // namespace msw::host
