// -t json: the document model as JSON. The document's setup comes first,
// then each flow with its blocks (paragraphs and column changes), one block
// a line, then what is only settled at the end: the header and footer.
#include "host/writers/json_writer.h"

#include <cstdio>

#include "host/output/sha256.h"
#include "host/writers/json_text.h"

namespace msw::host {

namespace {

constexpr int64_t kTwipsPerInch = 1440;

const char* alignmentName(Alignment a) {
  switch (a) {
    case Alignment::right:
      return "right";
    case Alignment::centre:
      return "centre";
    case Alignment::justify:
      return "justify";
    case Alignment::left:
      break;
  }
  return "left";
}

const char* tabKindName(TabKind k) {
  switch (k) {
    case TabKind::right:
      return "right";
    case TabKind::centre:
      return "centre";
    case TabKind::decimal:
      return "decimal";
    case TabKind::left:
      break;
  }
  return "left";
}

const char* leaderName(Leader l) {
  switch (l) {
    case Leader::dots:
      return "dots";
    case Leader::hyphens:
      return "hyphens";
    case Leader::underscores:
      return "underscores";
    case Leader::equals:
      return "equals";
    case Leader::none:
      break;
  }
  return "none";
}

const char* boolText(bool b) { return b ? "true" : "false"; }

void appendField(std::string& out, const char* name, int64_t value) {
  out += '"';
  out += name;
  out += "\":";
  out += std::to_string(value);
}

void appendField(std::string& out, const char* name, bool value) {
  out += '"';
  out += name;
  out += "\":";
  out += boolText(value);
}

void appendField(std::string& out, const char* name, const char* text) {
  out += '"';
  out += name;
  out += "\":";
  appendJsonString(out, text);
}

void appendTabs(std::string& out, const ParagraphProps& p) {
  out += "\"tabs\":[";
  for (size_t i = 0; i < p.tabs.size(); ++i) {
    const TabStopProps& t = p.tabs[i];
    if (i > 0) out += ',';
    out += '{';
    appendField(out, "position", t.position);
    out += ',';
    appendField(out, "kind", tabKindName(t.kind));
    out += ',';
    appendField(out, "leader", leaderName(t.leader));
    out += '}';
  }
  out += ']';
}

void appendObject(std::string& out, const ObjectInfo& o) {
  out += "{\"type\":\"object\",\"index\":";
  out += o.index < 0 ? "null" : std::to_string(o.index);
  out += ',';
  appendField(out, "read", o.read);
  if (o.read) {
    out += ',';
    appendField(out, "mediaType", mediaTypeName(o.type));
    out += ',';
    appendField(out, "size", static_cast<int64_t>(o.data.size()));
    out += ",\"natural\":";
    if (o.natural.width > 0 && o.natural.height > 0) {
      out += '{';
      appendField(out, "width", o.natural.width);
      out += ',';
      appendField(out, "height", o.natural.height);
      out += '}';
    } else {
      out += "null";
    }
    out += ",\"sha256\":\"";
    out += sha256Hex(o.data);
    out += '"';
  } else {
    out += ",\"mediaType\":null,\"size\":null,\"natural\":null,\"sha256\":null";
  }
  out += ",\"error\":";
  if (o.error.empty()) {
    out += "null";
  } else {
    appendJsonString(out, o.error);
  }
  out += ",\"extractedPath\":";
  out += o.extractedPath.empty() ? "null" : jsonPath(o.extractedPath);
  out += '}';
}

void appendItem(std::string& out, const Paragraph& p, const Inline& item,
                const DocumentInfo& info) {
  switch (item.kind) {
    case InlineKind::text:
      break;  // written by the writer, in pieces
    case InlineKind::tab:
      out += "{\"type\":\"tab\",";
      appendField(out, "leader", leaderName(item.leader));
      out += '}';
      return;
    case InlineKind::lineBreak:
      out += "{\"type\":\"line-break\"}";
      return;
    case InlineKind::pageBreak:
      out += "{\"type\":\"page-break\"}";
      return;
    case InlineKind::pageNumber:
      out += "{\"type\":\"page-number\"}";
      return;
    case InlineKind::date:
      out += "{\"type\":\"date\",\"text\":";
      appendJsonString(out, info.date);
      out += '}';
      return;
    case InlineKind::object:
      if (item.offset < p.objects.size()) {
        appendObject(out, p.objects[item.offset]);
      } else {
        out +=
            "{\"type\":\"object\",\"index\":null,\"read\":false,"
            "\"mediaType\":null,\"size\":null,\"natural\":null,"
            "\"sha256\":null,\"error\":null,\"extractedPath\":null}";
      }
      return;
    case InlineKind::headerAnchor:
      out += "{\"type\":\"header-anchor\"}";
      return;
    case InlineKind::footerAnchor:
      out += "{\"type\":\"footer-anchor\"}";
      return;
  }
}

void appendSpanHead(std::string& out, const CharProps& c) {
  out += "{\"font\":";
  out += c.font < 0 ? "null" : std::to_string(c.font);
  out += ",\"fontName\":";
  // A font the document names with an empty name is "" here as in `fonts`;
  // null is for a span without a font.
  if (c.font < 0) {
    out += "null";
  } else {
    appendJsonString(out, c.fontName);
  }
  out += ",\"size\":";
  out += c.size == 0 ? "null" : std::to_string(c.size);
  out += ",\"colour\":";
  if (c.hasColour) {
    char text[16];
    std::snprintf(text, sizeof text, "\"#%06x\"", c.colour & 0xFFFFFFu);
    out += text;
  } else {
    out += "null";
  }
  out += ',';
  appendField(out, "bold", c.bold);
  out += ',';
  appendField(out, "italic", c.italic);
  out += ',';
  appendField(out, "underline", c.underline);
  out += ',';
  appendField(out, "strike", c.strike);
  out += ",\"items\":[";
}

// Where a long text may be cut so that each piece escapes as the whole
// would: before a byte that no UTF-8 sequence can hold past its start.
size_t textCut(std::string_view text, size_t limit) {
  for (size_t back = 0; back < 4; ++back) {
    if ((static_cast<uint8_t>(text[limit - back]) & 0xC0) != 0x80) {
      return limit - back;
    }
  }
  // Four continuation bytes in a row: no sequence runs across the cut.
  return limit;
}

class JsonWriter : public ModelWriter {
 public:
  JsonWriter(const WriterOptions& options, Output& output)
      : ModelWriter(options, output, writer_), writer_(*this) {}

 private:
  class Lines : public ModelSink {
   public:
    explicit Lines(JsonWriter& r) : r_(r) {}

    void beginDocument(const DocumentInfo& info) override {
      info_ = &info;
      std::string out =
          "{\"schema\":\"mswreader.document\",\"schemaVersion\":1,\n"
          "\"document\":{\"page\":";
      appendPageJson(out, info.page);
      out += ",\"columns\":";
      appendColumnsJson(out, info.columns);
      geometry_ = PrintableGeometry(info, &adjusted_);
      section_ = geometry_.columns();
      out += ",\"printable\":";
      appendPrintableJson(out, geometry_);
      out += ",\"fonts\":";
      appendFontsJson(out, info);
      out += ",\"faces\":";
      appendFacesJson(out, info);
      out += ",\"codePage\":";
      appendJsonString(out, r_.codePage().name());
      out += ",\"date\":";
      appendJsonString(out, info.date);
      out += ",\"savedDate\":";
      appendSavedDateJson(out, r_.options().savedDate);
      out += "},\n\"flows\":[";
      r_.emit(out);
    }
    void beginFlow(Flow flow) override {
      std::string out = flows_++ == 0 ? "\n" : ",\n";
      out += "{\"flow\":\"";
      out += flowName(flow);
      out += "\",\"blocks\":[";
      r_.emit(out);
      blocks_ = 0;
    }
    void paragraph(Flow flow, const Paragraph& p) override {
      std::string& out = line_;
      out.clear();
      out += blocks_++ == 0 ? "\n" : ",\n";
      const ParagraphProps& pp = p.props;
      out += "{\"type\":\"paragraph\",";
      appendField(out, "left", pp.left);
      out += ',';
      appendField(out, "right", pp.right);
      out += ',';
      appendField(out, "firstLine", pp.firstLine);
      out += ',';
      appendField(out, "alignment", alignmentName(pp.alignment));
      out += ',';
      appendField(out, "spaceBefore", pp.spaceBefore);
      out += ',';
      appendField(out, "spaceAfter", pp.spaceAfter);
      out += ',';
      appendField(out, "flag", pp.flag);
      out += ',';
      appendField(out, "leader", leaderName(pp.leader));
      out += ',';
      appendTabs(out, pp);
      out += ",\"printable\":";
      const Columns columns = flow == Flow::main ? section_ : Columns{};
      const ParagraphProps& held =
          geometry_.holdParagraph(pp, columns, held_, &adjusted_);
      const int64_t line = geometry_.lineWidth(held, columns);
      if (&held == &pp) {
        out += "null";
      } else {
        out += '{';
        appendField(out, "left", held.left);
        out += ',';
        appendField(out, "right", held.right);
        out += ',';
        appendField(out, "firstLine", held.firstLine);
        out += ',';
        appendField(out, "spaceBefore", held.spaceBefore);
        out += ',';
        appendField(out, "spaceAfter", held.spaceAfter);
        out += '}';
      }
      out += ',';
      appendField(out, "ended", p.ended);
      out += ",\"spans\":[";
      bool firstSpan = true;
      for (const Span& s : p.spans) {
        if (!firstSpan) out += ',';
        firstSpan = false;
        geometry_.holdFontSize(s.props.size, line, &adjusted_);
        appendSpanHead(out, s.props);
        for (uint32_t i = s.begin; i < s.end && i < p.items.size(); ++i) {
          if (i > s.begin) out += ',';
          const Inline item = p.items[i];
          if (item.kind == InlineKind::text) {
            appendText(p.textOf(item), symbolEncoded(s.props));
          } else {
            appendItem(out, p, item, *info_);
          }
          spill();
        }
        out += "]}";
      }
      out += "]}";
      r_.emit(out);
      out.clear();
    }
    void columnsChange(Flow /*flow*/, const Columns& c) override {
      std::string out = blocks_++ == 0 ? "\n" : ",\n";
      out += "{\"type\":\"columns\",";
      std::string columns;
      appendColumnsJson(columns, c);
      columns.pop_back();
      out += columns.substr(1);  // its fields, after the type
      const Columns held = geometry_.holdColumns(c, &adjusted_);
      section_ = held;
      out += ",\"printable\":";
      if (held == c) {
        out += "null}";
      } else {
        appendColumnsJson(out, held);
        out += '}';
      }
      r_.emit(out);
    }
    void endFlow(Flow /*flow*/) override {
      r_.emit(blocks_ == 0 ? "]}" : "\n]}");
    }
    void endDocument(const DocumentInfo& info) override {
      std::string out = "\n],\n\"header\":";
      appendHeaderFooterJson(out, info, Flow::header);
      out += ",\"footer\":";
      appendHeaderFooterJson(out, info, Flow::footer);
      out += ",\"adjustedForPrinting\":";
      appendAdjustmentsJson(out, adjusted_);
      out += "}\n";
      r_.emit(out);
    }

   private:
    // A paragraph goes out in pieces of about this size, never whole.
    static constexpr size_t kPieceBytes = 64 * 1024;

    void spill() {
      if (line_.size() < kPieceBytes) return;
      r_.emit(line_);
      line_.clear();
    }

    bool symbolEncoded(const CharProps& c) const {
      return c.font >= 0 && !c.fontName.empty() &&
             static_cast<uint64_t>(c.font) < info_->faces.size() &&
             info_->faces[static_cast<size_t>(c.font)].symbolEncoded;
    }

    // Text in the Symbol face keeps the document's bytes beside what they
    // show, in hexadecimal.
    void appendText(std::string_view text, bool symbol) {
      line_ += "{\"type\":\"text\",\"text\":";
      if (text.size() <= kPieceBytes) {
        appendJsonString(line_, text);
      } else {
        appendLongText(text);
      }
      if (symbol) {
        static constexpr char kHex[] = "0123456789abcdef";
        line_ += ",\"bytes\":\"";
        for (char byte : symbolBytesOf(text)) {
          auto b = static_cast<uint8_t>(byte);
          line_.push_back(kHex[b >> 4]);
          line_.push_back(kHex[b & 0xF]);
          spill();
        }
        line_ += '"';
      }
      line_ += '}';
    }

    void appendLongText(std::string_view text) {
      line_ += '"';
      while (!text.empty()) {
        size_t n = text.size() <= kPieceBytes ? text.size()
                                              : textCut(text, kPieceBytes);
        // Each piece escaped as a string of its own, without its quotes.
        size_t at = line_.size();
        appendJsonString(line_, text.substr(0, n));
        line_.pop_back();
        line_.erase(at, 1);
        text.remove_prefix(n);
        spill();
      }
      line_ += '"';
    }

    JsonWriter& r_;
    const DocumentInfo* info_ = nullptr;
    PrintableGeometry geometry_;
    PrintAdjustments adjusted_;
    Columns section_;      // the main text's columns from here on, held
    ParagraphProps held_;  // a paragraph's held properties
    std::string line_;
    int flows_ = 0;
    int blocks_ = 0;
  };

  Lines writer_;
};

}  // namespace

std::string jsonMillimetres(int64_t twips) {
  // Hundredths of a millimetre, rounded half away from zero.
  int64_t scaled = twips * 2540;
  int64_t hundredths =
      (scaled >= 0 ? scaled + kTwipsPerInch / 2 : scaled - kTwipsPerInch / 2) /
      kTwipsPerInch;
  bool negative = hundredths < 0;
  uint64_t magnitude =
      static_cast<uint64_t>(negative ? -hundredths : hundredths);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 100);
  unsigned fraction = static_cast<unsigned>(magnitude % 100);
  if (fraction != 0) {
    out += '.';
    out += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
  }
  return out;
}

void appendPageJson(std::string& out, const PageSetup& page) {
  struct Length {
    const char* name;
    int64_t twips;
  };
  const Length lengths[] = {
      {"width", page.width},
      {"height", page.height},
      {"marginLeft", page.marginLeft},
      {"marginTop", page.marginTop},
      {"marginRight", page.marginRight},
      {"marginBottom", page.marginBottom},
  };
  out += '{';
  for (const Length& l : lengths) {
    appendField(out, l.name, l.twips);
    out += ',';
  }
  appendField(out, "fromDocument", page.fromDocument);
  out += ",\"mm\":{";
  bool first = true;
  for (const Length& l : lengths) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += l.name;
    out += "\":";
    out += jsonMillimetres(l.twips);
  }
  out += "}}";
}

void appendColumnsJson(std::string& out, const Columns& columns) {
  out += '{';
  appendField(out, "count", static_cast<int64_t>(columns.count));
  out += ',';
  appendField(out, "spacing", columns.spacing);
  out += ',';
  appendField(out, "flag", columns.flag);
  out += ",\"mm\":{\"spacing\":";
  out += jsonMillimetres(columns.spacing);
  out += "}}";
}

void appendHeaderFooterJson(std::string& out, const DocumentInfo& info,
                            Flow flow) {
  bool header = flow == Flow::header;
  int mode = header ? info.headerMode : info.footerMode;
  bool anchor = header ? info.headerAnchor : info.footerAnchor;
  // An anchor in the main text shows a stretch set aside even when the
  // last layout says nothing, as the driver reads it.
  const char* storage = mode == MSW_STREAM_BLOCK               ? "block"
                        : mode == MSW_STREAM_IN_TEXT || anchor ? "in-text"
                                                               : "none";
  out += '{';
  appendField(out, "present", std::string_view(storage) != "none");
  out += ',';
  appendField(out, "storage", storage);
  out += ',';
  appendField(out, "offFirstPage",
              header ? info.headerOffFirstPage : info.footerOffFirstPage);
  out += '}';
}

void appendPrintableJson(std::string& out, const PrintableGeometry& geometry) {
  out += "{\"page\":";
  appendPageJson(out, geometry.page());
  out += ",\"columns\":";
  appendColumnsJson(out, geometry.columns());
  out += ',';
  appendField(out, "maxSpacing", geometry.maxSpacing());
  out += ',';
  appendField(out, "maxFontSize", int64_t{geometry.maxFontSize()});
  out += '}';
}

void appendAdjustmentsJson(std::string& out, const PrintAdjustments& adjusted) {
  out += '[';
  bool first = true;
  for (PrintAdjustment kind : adjusted.kinds()) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, printAdjustmentName(kind));
  }
  out += ']';
}

void appendFontsJson(std::string& out, const DocumentInfo& info) {
  out += '[';
  for (size_t i = 0; i < info.fonts.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonString(out, info.fonts[i]);
  }
  out += ']';
}

void appendFacesJson(std::string& out, const DocumentInfo& info) {
  out += '[';
  for (size_t i = 0; i < info.faces.size() && i < info.fonts.size(); ++i) {
    const Face& f = info.faces[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, info.fonts[i]);
    out += ",\"face\":";
    appendJsonString(out, f.family);
    out += ',';
    appendField(out, "kind", faceKindName(f.kind));
    out += ',';
    appendField(out, "pitch", facePitchName(f.pitch));
    out += ',';
    appendField(out, "symbolEncoded", f.symbolEncoded);
    out += ',';
    appendField(out, "known", f.known);
    out += '}';
  }
  out += ']';
}

void appendSavedDateJson(std::string& out, const std::string& savedDate) {
  if (savedDate.empty()) {
    out += "null";
  } else {
    appendJsonString(out, savedDate);
  }
}

std::unique_ptr<Writer> makeJsonWriter(const WriterOptions& options,
                                       Output& output) {
  return std::make_unique<JsonWriter>(options, output);
}

}  // namespace msw::host
