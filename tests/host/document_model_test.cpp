// The document model on scripted token streams: whole state from
// differential tokens, the defaults, a fresh state per stream, objects'
// media types and sizes, the control filter, the memory held per paragraph.
#include "host/model/document_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/writers/writer.h"
#include "scripted_reader.h"

namespace msw::test {
namespace {

using host::Alignment;
using host::CharProps;
using host::DocumentInfo;
using host::Flow;
using host::InlineKind;
using host::Leader;
using host::MediaType;
using host::Paragraph;
using host::Size;
using host::StreamKind;
using host::TabKind;

// Appends the value low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Builds 34 bytes: two leading bytes, six 32-bit values and the header and footer values. The list
// must hold exactly six, since its length is not checked and any other count would shift the two
// that follow. A -1 is written as FF FF FF FF.
std::vector<uint8_t> tkPage(std::initializer_list<uint32_t> six, int32_t header,
                            int32_t footer) {
  std::vector<uint8_t> v{TK_PAGE_LAYOUT, 2};
  for (uint32_t x : six) put32(v, x);
  put32(v, static_cast<uint32_t>(header));
  put32(v, static_cast<uint32_t>(footer));
  return v;
}

// Writes the count first, then five bytes per stop, so one stop makes a token of 10 bytes. Stops
// go out in the order given, which lets a test pass them unsorted.
std::vector<uint8_t> tkStops(
    std::initializer_list<std::pair<uint8_t, uint32_t>> stops) {
  std::vector<uint8_t> v{TK_TAB_STOPS};
  put32(v, static_cast<uint32_t>(stops.size()));
  for (auto [kind, position] : stops) {
    v.push_back(kind);
    put32(v, position);
  }
  return v;
}

std::vector<uint8_t> tkSpacing(uint32_t before, uint32_t after) {
  std::vector<uint8_t> v{TK_PARA_SPACING};
  put32(v, before);
  put32(v, after);
  return v;
}

std::vector<uint8_t> tkFlag(uint8_t flag) { return {TK_PARA_FLAG, flag}; }

// Every call the model makes, one readable line each; paragraphs written
// as their properties and items.
class Recorder : public host::ModelSink {
 public:
  void beginDocument(const DocumentInfo& info) override {
    // Kept apart from the final info, because some facts, such as a header left off the first
    // page, are known only once later tokens have arrived.
    begun = info;
    log += "begin\n";
  }
  void beginFlow(Flow flow) override {
    log += std::string("flow ") + host::flowName(flow) + "\n";
  }
  void paragraph(Flow /*flow*/, const Paragraph& p) override {
    paragraphs.push_back(p);
    // Object data is a view valid during the call only.
    for (const host::ObjectInfo& o : p.objects) {
      objectData.emplace_back(o.data.begin(), o.data.end());
    }
    std::string line = describe(p);
    lines += line + "\n";
    log += line + "\n";
    // Samples the model's memory while it is still delivering the paragraph, when its buffers are
    // full. Without a hook the sample counts as 0.
    held = std::max(held, heldBy ? heldBy() : 0);
  }
  void columnsChange(Flow /*flow*/, const host::Columns& c) override {
    log += "columns " + std::to_string(c.count) + "\n";
  }
  void endFlow(Flow flow) override {
    log += std::string("end ") + host::flowName(flow) + "\n";
  }
  void endDocument(const DocumentInfo& info) override {
    final = info;
    log += "done\n";
  }

  // Writes a paragraph as one line that the tests compare literally, for example "P ind=720/0/0
  // centre L900: {Arial,14pt,#00ff00,b}'m'". Values at their default are left out, so anything
  // unexpected shows up as extra text. A change to this format changes the expected strings of
  // many tests.
  static std::string describe(const Paragraph& p) {
    std::string s = "P";
    const auto& pr = p.props;
    if (pr.left || pr.right || pr.firstLine) {
      s += " ind=" + std::to_string(pr.left) + "/" + std::to_string(pr.right) +
           "/" + std::to_string(pr.firstLine);
    }
    // Indexed by the enum's numeric value, so the order here has to follow the order of Alignment;
    // the same holds for kKinds and TabKind below.
    static const char* const kAlign[] = {"left", "right", "centre", "justify"};
    if (pr.alignment != Alignment::left) {
      s += std::string(" ") + kAlign[static_cast<int>(pr.alignment)];
    }
    if (pr.spaceBefore || pr.spaceAfter) {
      s += " sp=" + std::to_string(pr.spaceBefore) + "/" +
           std::to_string(pr.spaceAfter);
    }
    if (pr.flag) s += " flag";
    static const char* const kKinds[] = {"L", "R", "C", "D"};
    for (const auto& t : pr.tabs) {
      s += std::string(" ") + kKinds[static_cast<int>(t.kind)] +
           std::to_string(t.position);
      // A leader of none gives a zero character, which must not be appended to the string.
      if (char c = host::leaderChar(t.leader)) s += c;
    }
    s += ":";
    for (const host::Span& span : p.spans) {
      s += " {" + attrs(span.props) + "}";
      // A span covers the items from begin up to but not including end, as indices into the
      // paragraph's shared item list.
      for (uint32_t i = span.begin; i < span.end; ++i) {
        const host::Inline& item = p.items[i];
        switch (item.kind) {
          case InlineKind::text:
            s += "'" + std::string(p.textOf(item)) + "'";
            break;
          case InlineKind::tab:
            s += "\\t";
            if (char c = host::leaderChar(item.leader)) s += c;
            break;
          case InlineKind::lineBreak:
            s += "\\n";
            break;
          case InlineKind::pageBreak:
            s += "\\f";
            break;
          case InlineKind::pageNumber:
            s += "#";
            break;
          case InlineKind::date:
            s += "@";
            break;
          case InlineKind::object:
            // For an object item, offset is a position in the paragraph's object list; the number
            // printed is the index that the object's token carried.
            s += "obj" + std::to_string(p.objects[item.offset].index);
            break;
          case InlineKind::headerAnchor:
            s += "^H";
            break;
          case InlineKind::footerAnchor:
            s += "^F";
            break;
        }
      }
    }
    // Marks a paragraph delivered without its end, as when the stream stops or the columns change
    // in the middle of it.
    if (!p.ended) s += " (open)";
    return s;
  }

  // A negative font means none was chosen, while a font whose number has no registered name still
  // prints its comma: font 7 at 9 points gives ",9pt,". Colour prints as red, green, blue.
  static std::string attrs(const CharProps& c) {
    std::string s;
    if (c.font >= 0) s += std::string(c.fontName) + ",";
    if (c.size) s += std::to_string(c.size) + "pt,";
    if (c.hasColour) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "#%06x,", c.colour);
      s += hex;
    }
    if (c.bold) s += "b";
    if (c.italic) s += "i";
    if (c.underline) s += "u";
    if (c.strike) s += "s";
    return s;
  }

  std::string log;
  std::string lines;  // the paragraphs, described while the model lives
  DocumentInfo begun, final;
  // Copies whose spans name their fonts only while the model lives.
  std::vector<Paragraph> paragraphs;
  std::vector<std::vector<uint8_t>> objectData;
  // Set by the memory test to ask the model for its held bytes; left empty elsewhere.
  std::function<size_t()> heldBy;
  size_t held = 0;
};

// One scripted stream. The mode goes to beginStream, and for headers and footers it comes back in
// the final document info.
struct Stream {
  StreamKind kind;
  int mode;
  std::vector<uint8_t> tokens;
};

// Registers the names through the same callback entry point a reader would call. Their order gives
// the font numbers, so with the default list of run() font 1 is Courier New.
host::DocumentCallbacks fontsOf(const std::vector<std::string>& fonts) {
  host::DocumentCallbacks callbacks;
  for (const std::string& f : fonts) {
    uint8_t logfont[MSW_LOGFONT_BYTES] = {};
    // Copies at most 31 bytes into a zeroed record, so the 32-character face name stays
    // terminated.
    std::memcpy(logfont + MSW_LOGFONT_FACE_OFFSET, f.data(),
                std::min<size_t>(f.size(), 31));
    host::DocumentCallbacks::callback(callbacks.cookie(), MSW_CALLBACK_FONT,
                                      logfont);
  }
  return callbacks;
}

// Feeds the streams to a model as the driver does.
void feed(host::DocumentModel& model, const std::vector<Stream>& streams,
          const host::DocumentCallbacks& callbacks,
          const std::vector<const host::ObjectData*>& objects = {}) {
  model.beginDocument(callbacks);
  // One decode state serves all the streams, as the streams are decoded one after the other.
  host::DecodeState state;
  size_t nextObject = 0;
  for (const Stream& s : streams) {
    model.beginStream(s.kind, s.mode);
    size_t offset = 0;
    host::Token t;
    while (true) {
      host::DecodeStatus st = host::decodeNext(s.tokens, offset, state, t);
      if (st == host::DecodeStatus::end) break;
      // ASSERT_EQ returns from this function only, which is also why it has to be void. After such
      // a failure the model gets no endStream or endDocument, and the caller carries on.
      ASSERT_EQ(st, host::DecodeStatus::ok) << "at " << offset;
      const host::ObjectData* o = nullptr;
      // Objects are paired with object tokens by order of appearance across all streams, not by
      // index. Once the list runs out, the model gets null.
      if (t.code == TK_OBJECT && nextObject < objects.size()) {
        o = objects[nextObject++];
      }
      model.token(s.kind, t, o);
      // Clears the token so that no field of one can be seen in the next.
      t = host::Token{};
    }
    model.endStream(s.kind);
  }
  model.endDocument();
}

// The model dies when this returns, so the font names in the copied spans are no longer usable.
// Read lines or log from the result rather than calling describe on its paragraphs.
Recorder run(const std::vector<Stream>& streams,
             const std::vector<std::string>& fonts = {"Arial", "Courier New"},
             const std::vector<const host::ObjectData*>& objects = {}) {
  Recorder rec;
  host::DocumentModel model(rec, {nullptr, "2024-01-31"});
  host::DocumentCallbacks callbacks = fontsOf(fonts);
  feed(model, streams, callbacks, objects);
  return rec;
}

std::string paragraphsOf(const Recorder& r) { return r.lines; }

TEST(DocumentModelTest, TokenSequencesGiveWholeState) {
  // Put in front of every case, so each stream opens with a page layout before its first content.
  const std::vector<uint8_t> kLayout = tkLayout(-1, -1);
  struct Case {
    const char* name;
    std::vector<uint8_t> tokens;
    const char* expected;
  };
  // Bit 0x8000 switches an attribute on and the bare code switches it off: 1 bold, 2 italic, 4
  // underline, 8 strike. Colour tokens hold red in the low byte, so 0x0000FF prints as #ff0000,
  // and 0xFFFFFFFF means no colour. Stops come out sorted by position, all with the leader of the
  // tab used in the paragraph. A new paragraph format drops the stops but keeps spacing and flag,
  // and alignment 9 falls back to left. A 13 ending one text token pairs with a 10 starting the
  // next.
  const Case cases[] = {
      {"attributes switch on and off by their codes",
       cat({tkAttr(0x8001), tkText("B"), tkAttr(0x8002), tkAttr(0x8004),
            tkAttr(0x8008), tkText("all"), tkAttr(1), tkAttr(4), tkText("is"),
            tkCode(TK_PARA_END)}),
       "P: {b}'B' {bius}'all' {is}'is'\n"},
      {"font from the registry, size, colour; unknown font has no name",
       cat({tkFont(1, 12), tkColour(0x0000FF), tkText("red"),
            tkColour(0xFFFFFFFF), tkFont(-1, 10), tkText("x"), tkFont(7, 9),
            tkText("y"), tkCode(TK_PARA_END)}),
       "P: {Courier New,12pt,#ff0000,}'red' {10pt,}'x' {,9pt,}'y'\n"},
      {"paragraph values: alignment codes, tab kinds, leader, group reset",
       cat({tkParaFormat(720, 360, -360, 2), tkSpacing(120, 240), tkFlag(2),
            tkStops({{3, 4320}, {0, 1440}, {1, 2880}, {2, 3600}}), tkText("a"),
            tkTab('.'), tkText("b"), tkCode(TK_PARA_END),
            tkParaFormat(0, 0, 0, 1), tkText("c"), tkCode(TK_PARA_END),
            tkParaFormat(0, 0, 0, 3), tkText("d"), tkCode(TK_PARA_END),
            tkParaFormat(0, 0, 0, 9), tkText("e"), tkCode(TK_PARA_END)}),
       "P ind=720/360/-360 centre sp=120/240 flag L1440. R2880. C3600. "
       "D4320.: {}'a'\\t.'b'\n"
       "P right sp=120/240 flag: {}'c'\n"
       "P justify sp=120/240 flag: {}'d'\n"
       "P sp=120/240 flag: {}'e'\n"},
      {"a paragraph keeps the values in force where its content began",
       cat({tkParaFormat(720, 0, 0, 0), tkText("one"),
            tkParaFormat(1440, 0, 0, 0), tkCode(TK_PARA_END),
            tkCode(TK_PARA_END)}),
       "P ind=720/0/0: {}'one'\nP ind=1440/0/0:\n"},
      {"anchors before a paragraph's formatting do not fix it",
       cat({tkAnchor(MSW_FIELD_HEADER_ANCHOR),
            tkAnchor(MSW_FIELD_FOOTER_ANCHOR), tkParaFormat(0, 0, 0, 2),
            tkText("T"), tkCode(TK_PARA_END)}),
       "P centre: {}^H^F'T'\n"},
      {"fields, breaks, anchors, open last paragraph",
       cat({tkText("p"), tkField(MSW_FIELD_PAGE_NUMBER), tkCode(TK_LINE_BREAK),
            tkField(MSW_FIELD_DATE), tkAnchor(MSW_FIELD_HEADER_ANCHOR),
            tkCode(TK_PAGE_BREAK), tkAnchor(MSW_FIELD_FOOTER_ANCHOR),
            tkText("end")}),
       "P: {}'p'#\\n@^H\\f^F'end' (open)\n"},
      {"text splits into line ends and tabs; a 13 10 pair is one line end",
       cat({tkText("a\r\nb\tc\nd\r"), tkText("\ne")}),
       "P: {}'a'\\n'b'\\t'c'\\n'd'\\n'e' (open)\n"},
      {"a 10 after a paragraph mark is not a line end",
       cat({tkText("a"), tkCode(TK_PARA_END), tkText("\nb"),
            tkCode(TK_PARA_END)}),
       "P: {}'a'\nP: {}'b'\n"},
      {"C0 but tab and line feed, and DEL are dropped",
       cat({tkText("a\x01\x1A\x1B"
                   "b\x7F"
                   "c\xE9"),
            tkCode(TK_PARA_END)}),
       "P: {}'abc\xC3\xA9'\n"},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message, since all cases share the same check.
    SCOPED_TRACE(c.name);
    Recorder r = run({{StreamKind::main, 0, cat({kLayout, c.tokens})}});
    EXPECT_EQ(paragraphsOf(r), c.expected);
  }
}

TEST(DocumentModelTest, C1ControlsOfTheCodePageAreDropped) {
  host::CodePage latin1;
  ASSERT_TRUE(latin1.build("ISO-8859-1", nullptr));
  Recorder rec;
  host::DocumentModel model(rec, {&latin1, ""});
  host::DocumentCallbacks callbacks =
      fontsOf({std::string("Ari\x9B"
                           "al")});
  feed(model,
       {{StreamKind::main, 0,
         cat({tkLayout(-1, -1), tkFont(0, 10),
              tkText("a\x81\x9F"
                     "b\xE9")})}},
       callbacks);
  ASSERT_EQ(rec.paragraphs.size(), 1u);
  EXPECT_EQ(Recorder::describe(rec.paragraphs[0]),
            "P: {Arial,10pt,}'ab\xC3\xA9' (open)");
}

// Text in the Symbol face shows its glyphs; the same bytes in another face
// stay letters, and tabs and line ends keep their meaning in either.
TEST(DocumentModelTest, SymbolFaceTextIsMappedToWhatItShows) {
  Recorder rec =
      run({{StreamKind::main, 0,
            cat({tkLayout(-1, -1), tkFont(0, 10), tkText("a+b"), tkFont(1, 10),
                 tkText("a\tp\xA5\x85"), tkCode(TK_PARA_END)})}},
          {"Arial", "Symbol"});
  EXPECT_EQ(rec.lines,
            "P: {Arial,10pt,}'a+b' {Symbol,10pt,}'\xCE\xB1'\\t'\xCF\x80\xE2"
            "\x88\x9E'\n");
}

// IBM037 gives ESC to the byte of an apostrophe and '"' to the byte of DEL.
TEST(DocumentModelTest, FontNamesAreFilteredAsDecoded) {
  host::CodePage ebcdic;
  ASSERT_TRUE(ebcdic.build("IBM037", nullptr));
  Recorder rec;
  host::DocumentModel model(rec, {&ebcdic, ""});
  host::DocumentCallbacks callbacks = fontsOf({std::string("\xC1\x27\x7F")});
  feed(model, {{StreamKind::main, 0, cat({tkLayout(-1, -1), tkText("x")})}},
       callbacks);
  ASSERT_EQ(rec.begun.fonts.size(), 1u);
  // C1 is the letter A, 27 is ESC and 7F is the quotation mark in this code page. Filtering the
  // raw bytes instead would keep 27 as an apostrophe and drop 7F as DEL, the opposite of what is
  // expected.
  EXPECT_EQ(rec.begun.fonts[0], "A\"");
}

TEST(DocumentModelTest, PageDefaultsAndValues) {
  struct Case {
    std::initializer_list<uint32_t> six;
    host::PageSetup expected;
  };
  host::PageSetup defaults;
  host::PageSetup given{11906, 16838, 1134, 1417, 1134, 1417, true};
  // Zero for the height takes 15840. The margins of 9000 are cut to a third of the width, 12240 /
  // 3 = 4080, and a quarter of the height, 15840 / 4 = 3960.
  host::PageSetup clamped{12240, 15840, 4080, 3960, 0, 0, true};
  // In the last case the width of 100 is too small to be a page, and the result is the defaults as
  // a whole.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, defaults},  // every real Works 4.0 file
      {{11906, 16838, 1134, 1417, 1134, 1417}, given},
      {{12240, 0, 9000, 9000, 0, 0}, clamped},  // margins within the page
      {{100, 15840, 1800, 1440, 1800, 1440}, defaults},
  };
  for (const Case& c : cases) {
    Recorder r =
        run({{StreamKind::main, 0, cat({tkPage(c.six, -1, -1), tkText("x")})}});
    // Checked on the info given at the beginning, since a writer needs the page size before the
    // first paragraph.
    EXPECT_EQ(r.begun.page, c.expected);
  }
  // In twentieths of a point this is six inches, the width to which the object test expects an
  // oversized picture to be scaled.
  EXPECT_EQ(defaults.textWidth(), 8640);
}

TEST(DocumentModelTest, CallOrderColumnsAndFirstPage) {
  Recorder r = run({
      {StreamKind::main, 0,
       cat({tkLayout(-1, -1), tkColumns(2, 1, 360), tkText("a"),
            tkCode(TK_PAGE_BREAK), tkLayout(2, 1), tkCode(TK_PARA_END),
            tkColumnsEnd()})},
      {StreamKind::header, 2, cat({tkText("H"), tkCode(TK_PARA_END)})},
      {StreamKind::footer, 1, cat({tkText("F\r")})},
  });
  // The main stream's closing column token makes no "columns" line because no text follows it. The
  // footer's final 13 ends its paragraph: it is neither shown as a line break nor left as
  // "(open)".
  EXPECT_EQ(r.log,
            "begin\nflow main\nP: {}'a'\\f\nend main\n"
            "flow header\nP: {}'H'\nend header\n"
            "flow footer\nP: {}'F'\nend footer\ndone\n");
  // The columns arrive before the first text, so they are already part of the opening info.
  EXPECT_EQ(r.begun.columns, (host::Columns{2, 360, true}));
  // The first layout gave -1 for both flows and the layout after the page break gave real modes,
  // so only the final info can say that the first page has neither.
  EXPECT_FALSE(r.begun.headerOffFirstPage);
  EXPECT_TRUE(r.final.headerOffFirstPage);
  EXPECT_TRUE(r.final.footerOffFirstPage);
  EXPECT_EQ(r.final.headerMode, MSW_STREAM_IN_TEXT);
  EXPECT_EQ(r.final.footerMode, MSW_STREAM_BLOCK);

  // Only a layout that first said "none" leaves a flow off the first page;
  // a section that ends before more text gives a single column from there.
  Recorder r2 =
      run({{StreamKind::main, 0,
            cat({tkLayout(1, -1), tkColumns(3, 0, 0), tkText("a"),
                 tkCode(TK_PAGE_BREAK), tkLayout(1, 2), tkColumnsEnd(),
                 tkText("b"), tkColumns(3, 0, 0), tkText("c")})}});
  // The header was present from the first layout, so it is not off the first page; the footer went
  // from -1 to 2, so it is.
  EXPECT_FALSE(r2.final.headerOffFirstPage);
  EXPECT_TRUE(r2.final.footerOffFirstPage);
  // A column change in mid-paragraph cuts the paragraph in two, because the writer must get the
  // text so far before it hears of the new columns. That is why all three pieces are "(open)".
  EXPECT_EQ(r2.log,
            "begin\nflow main\nP: {}'a'\\f (open)\ncolumns 1\n"
            "P: {}'b' (open)\ncolumns 3\nP: {}'c' (open)\nend main\ndone\n");
}

TEST(DocumentModelTest, EveryStreamStartsFromNothingTold) {
  Recorder r = run({
      {StreamKind::main, 0,
       cat({tkLayout(2, -1), tkParaFormat(720, 0, 0, 2), tkStops({{0, 900}}),
            tkFont(0, 14), tkColour(0x00FF00), tkAttr(0x8001), tkText("m"),
            tkCode(TK_PARA_END)})},
      // The reader sends what differs from all-zero state, and here that
      // is only the italic.
      {StreamKind::header, 2, cat({tkAttr(0x8002), tkText("h")})},
      {StreamKind::footer, 1, cat({tkText("f")})},
  });
  // None of the main stream's indent, alignment, stops, font, colour or bold may reach the header
  // or footer, and the header's italic may not reach the footer.
  EXPECT_EQ(paragraphsOf(r),
            "P ind=720/0/0 centre L900: {Arial,14pt,#00ff00,b}'m'\n"
            "P: {i}'h' (open)\nP: {}'f' (open)\n");
}

// Tiny image headers, each with the size it states.
std::vector<uint8_t> pngOf(uint32_t w, uint32_t h, uint32_t perMetre) {
  // Writes just enough for a size lookup: the signature, the header chunk, an optional density
  // chunk and the start of the image data. It is not a complete picture, as it has neither pixels
  // nor an end chunk.
  std::vector<uint8_t> v{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // PNG numbers are big-endian, so the high byte goes first, unlike put32.
  auto be = [&](uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> 8 * i));
  };
  be(13);
  for (char c : std::string("IHDR")) v.push_back(static_cast<uint8_t>(c));
  be(w);
  be(h);
  for (uint8_t b : {8, 2, 0, 0, 0}) v.push_back(b);
  be(0);  // CRC, not checked
  // Zero leaves the density chunk out altogether, which is how the 96 dpi default is tested. The
  // trailing 1 sets the unit to the metre: 11811 per metre is 300 dpi.
  if (perMetre != 0) {
    be(9);
    for (char c : std::string("pHYs")) v.push_back(static_cast<uint8_t>(c));
    be(perMetre);
    be(perMetre);
    v.push_back(1);
    be(0);
  }
  be(0);
  for (char c : std::string("IDAT")) v.push_back(static_cast<uint8_t>(c));
  return v;
}

std::vector<uint8_t> jpegOf(uint16_t w, uint16_t h, uint8_t units,
                            uint16_t density) {
  // The segment length of 16 counts its own two bytes. Units 0 means the densities give only an
  // aspect ratio, 1 means dots per inch and 2 dots per centimetre.
  std::vector<uint8_t> v{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J',
                         'F',  'I',  'F',  0,    1, 1,  units};
  for (int i = 0; i < 2; ++i) {
    v.push_back(static_cast<uint8_t>(density >> 8));
    v.push_back(static_cast<uint8_t>(density));
  }
  v.push_back(0);
  v.push_back(0);
  // A table segment before the frame, which the walk must step over.
  for (uint8_t b : {0xFF, 0xDB, 0, 4, 0, 0}) v.push_back(b);
  for (uint8_t b : {0xFF, 0xC0, 0, 11, 8}) v.push_back(b);
  // The frame header stores height before width, the reverse of this function's parameters.
  v.push_back(static_cast<uint8_t>(h >> 8));
  v.push_back(static_cast<uint8_t>(h));
  v.push_back(static_cast<uint8_t>(w >> 8));
  v.push_back(static_cast<uint8_t>(w));
  for (uint8_t b : {1, 1, 0x11, 0}) v.push_back(b);
  return v;
}

// Writes each word low byte first over the bytes from at onwards, growing the vector when needed
// and leaving any gap zero. It works on its own copy, so a caller can derive a variant and keep
// the original. With width 2, 200 becomes C8 00.
std::vector<uint8_t> le(std::vector<uint8_t> v, size_t at,
                        std::initializer_list<int32_t> words, int width) {
  for (int32_t x : words) {
    if (v.size() < at + width) v.resize(at + width);
    for (int i = 0; i < width; ++i) {
      v[at++] = static_cast<uint8_t>(static_cast<uint32_t>(x) >> 8 * i);
    }
  }
  return v;
}

TEST(DocumentModelTest, ObjectMediaTypesAndNaturalSizes) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  // 200 by 100 pixels with no density count as 96 dpi, 15 units per pixel, which gives 3000 by
  // 1500.
  gif = le(gif, 6, {200, 100}, 2);
  std::vector<uint8_t> bmp = {'B', 'M'};
  // The height of -24 marks rows stored top-down and must count as 24. 7559 per metre is 192 dpi
  // across, and the vertical 0 falls back to 96, so 48/192 and 24/96 inch both come to 360.
  bmp = le(bmp, 2, {70, 0, 54, 40, 48, -24, 0x180001, 0, 0, 7559, 0}, 4);
  bmp.resize(70);
  std::vector<uint8_t> bmpCore = {'B', 'M'};
  // A header size of 12 marks the old core header, whose width and height are 16-bit values at
  // offset 18.
  bmpCore = le(bmpCore, 2, {40, 0, 26, 12}, 4);
  bmpCore = le(bmpCore, 18, {96, 48}, 2);
  bmpCore.resize(40);
  std::vector<uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A};
  // The box is 2000 by 1000 units at 1000 units per inch, so two inches by one, or 2880 by 1440.
  wmf = le(wmf, 4, {0, 0, 0, 2000, 1000, 1000, 0, 0, 0}, 2);
  std::vector<uint8_t> emf = le({}, 0, {1, 88, 0, 0, 99, 49, 0, 0}, 4);
  // The frame is in hundredths of a millimetre: 2540 is one inch, 1440.
  emf = le(emf, 32, {2540, 1270}, 4);
  emf = le(emf, 40, {0x464D4520}, 4);
  // With the frame zeroed the size must come from the bounds, which include both edges: 0 to 99 is
  // 100 pixels, or 1500.
  std::vector<uint8_t> emfBounds = le(emf, 24, {0, 0, 0, 0}, 4);
  std::vector<uint8_t> ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    MediaType type;
    Size size;
  };
  // The wide PNG would be 28800 by 14400 and is scaled to the text width with its proportions
  // kept. One centimetre is 566.9 units and is cut to 566, not rounded. A PNG truncated after its
  // signature keeps its type but has no size.
  const Case cases[] = {
      {"png at 96 dpi", pngOf(96, 48, 0), MediaType::png, {1440, 720}},
      {"png at 300 dpi", pngOf(300, 150, 11811), MediaType::png, {1440, 720}},
      {"png wider than the text",
       pngOf(1920, 960, 0),
       MediaType::png,
       {8640, 4320}},
      {"jpeg at 72 dpi", jpegOf(144, 72, 1, 72), MediaType::jpeg, {2880, 1440}},
      {"jpeg without units",
       jpegOf(96, 96, 0, 1),
       MediaType::jpeg,
       {1440, 1440}},
      {"jpeg per centimetre",
       jpegOf(100, 50, 2, 100),
       MediaType::jpeg,
       {566, 283}},
      {"gif", gif, MediaType::gif, {3000, 1500}},
      {"bmp at 192 by 96 dpi, top-down", bmp, MediaType::bmp, {360, 360}},
      {"bmp with a core header", bmpCore, MediaType::bmp, {1440, 720}},
      {"placeable wmf", wmf, MediaType::wmf, {2880, 1440}},
      {"emf frame", emf, MediaType::emf, {1440, 720}},
      {"emf bounds", emfBounds, MediaType::emf, {1500, 750}},
      {"compound file", ole, MediaType::compoundFile, {}},
      {"unknown", {1, 2, 3}, MediaType::unknown, {}},
      {"truncated png",
       [] {
         std::vector<uint8_t> v = pngOf(1, 1, 0);
         v.resize(12);
         return v;
       }(),
       MediaType::png,
       {}},
  };
  // Sized before the loop, because the pointers collected there would dangle if the vector grew.
  std::vector<host::ObjectData> objects(std::size(cases));
  std::vector<const host::ObjectData*> pointers;
  std::vector<uint8_t> tokens = tkLayout(-1, -1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    objects[i].read = true;
    objects[i].data = cases[i].data;
    pointers.push_back(&objects[i]);
    tokens = cat({tokens, tkObject(std::to_string(i), 5, 7)});
  }
  // One not read at all keeps its index and values.
  host::ObjectData unread;
  unread.error = "gone";
  pointers.push_back(&unread);
  tokens = cat({tokens, tkObject("99", 5, 7), tkCode(TK_PARA_END)});
  Recorder r = run({{StreamKind::main, 0, tokens}}, {}, pointers);
  ASSERT_EQ(r.paragraphs.size(), 1u);
  const Paragraph& p = r.paragraphs[0];
  ASSERT_EQ(p.objects.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const host::ObjectInfo& o = p.objects[i];
    EXPECT_EQ(o.index, static_cast<long>(i));
    EXPECT_EQ(o.type, cases[i].type);
    EXPECT_EQ(o.natural, cases[i].size);
    // Compared with the bytes the recorder copied during the call, as the view in the paragraph is
    // no longer valid here.
    EXPECT_EQ(r.objectData[i], cases[i].data);
  }
  const host::ObjectInfo& last = p.objects.back();
  EXPECT_EQ(last.index, 99);
  EXPECT_FALSE(last.read);
  EXPECT_EQ(last.error, "gone");
  EXPECT_TRUE(r.objectData.back().empty());
  // The token's own values reach the writer even when the object's data could not be read.
  EXPECT_EQ(last.tokenValues[0], 5u);
  EXPECT_EQ(last.tokenValues[1], 7u);
  EXPECT_EQ(last.tokenValues[2], 2u);
}

// A character of the document that becomes an item costs a byte or two of
// the paragraph, whatever it is; a span a few more.
TEST(DocumentModelTest, ItemsAndSpansHoldAFewBytesEach) {
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;  // repeated to fill one paragraph
    size_t itemsPerUnit, spansPerUnit;
    // An upper limit on the model's memory for one unit, not an exact cost.
    size_t bytesPerUnit;
  };
  const Case cases[] = {
      {"page-number fields", tkField(MSW_FIELD_PAGE_NUMBER), 1, 0, 2},
      {"date fields", tkField(MSW_FIELD_DATE), 1, 0, 2},
      {"tabs", tkTab('.'), 1, 0, 2},
      {"line breaks", tkCode(TK_LINE_BREAK), 1, 0, 2},
      {"one bold letter, one plain",
       cat({tkAttr(0x8001), tkText("a"), tkAttr(1), tkText("b")}), 2, 2, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeats the unit to fill about 1 MiB of tokens, so the cost per item far outweighs any fixed
    // overhead.
    size_t count = (1u << 20) / c.unit.size();
    std::vector<uint8_t> tokens = tkLayout(-1, -1);
    tokens.reserve(tokens.size() + (count + 1) * c.unit.size());
    for (size_t i = 0; i < count; ++i) {
      tokens.insert(tokens.end(), c.unit.begin(), c.unit.end());
    }
    tokens.push_back(TK_PARA_END);
    Recorder rec;
    host::DocumentModel model(rec);
    // The hook refers to the model by reference and is called only from within feed, while the
    // model is alive.
    rec.heldBy = [&] { return model.heldBytes(); };
    host::DocumentCallbacks callbacks;
    feed(model, {{StreamKind::main, 0, tokens}}, callbacks);
    ASSERT_EQ(rec.paragraphs.size(), 1u);
    const Paragraph& p = rec.paragraphs[0];
    EXPECT_EQ(p.items.size(), count * c.itemsPerUnit);
    // Units without attribute changes add no span, yet the paragraph still has one that covers all
    // its items.
    EXPECT_EQ(p.spans.size(), std::max<size_t>(count * c.spansPerUnit, 1));
    // The extra 64 KiB allows for fixed buffers that do not grow with the number of items.
    EXPECT_LE(rec.held, count * c.bytesPerUnit + 64 * 1024);
    // And it is given back once the paragraph is out.
    EXPECT_LT(model.heldBytes(), 64u * 1024);
  }
}

// The counts a paragraph keeps must be what a walk of its items finds,
// whatever comes between the line breaks at its end.
TEST(DocumentModelTest, ParagraphsCountTheirTabsBreaksAndAnchors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tokens;
    uint32_t tabs, pageBreaks, anchors, trailingBreaks;
  };
  const Case cases[] = {
      {"text alone", cat({tkText("a b")}), 0, 0, 0, 0},
      {"tabs and page breaks",
       cat({tkTab(0), tkText("a\tb"), tkCode(TK_PAGE_BREAK), tkTab('.'),
            tkCode(TK_PAGE_BREAK), tkText("c")}),
       3, 2, 0, 0},
      {"line breaks at the end, an anchor among them",
       cat({tkText("a"), tkCode(TK_LINE_BREAK),
            tkAnchor(MSW_FIELD_HEADER_ANCHOR), tkText("\r\n"),
            tkCode(TK_LINE_BREAK)}),
       0, 0, 1, 3},
      {"a line break followed by text is not at the end",
       cat({tkCode(TK_LINE_BREAK), tkText("a"),
            tkAnchor(MSW_FIELD_FOOTER_ANCHOR)}),
       0, 0, 1, 0},
      {"a field or tab ends the run of breaks",
       cat({tkCode(TK_LINE_BREAK), tkField(MSW_FIELD_DATE),
            tkCode(TK_LINE_BREAK), tkTab(0)}),
       1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r =
        run({{StreamKind::main, 0,
              cat({tkLayout(-1, -1), c.tokens, tkCode(TK_PARA_END)})}});
    ASSERT_EQ(r.paragraphs.size(), 1u);
    const host::InlineList& items = r.paragraphs[0].items;
    EXPECT_EQ(items.tabs(), c.tabs);
    EXPECT_EQ(items.pageBreaks(), c.pageBreaks);
    EXPECT_EQ(items.anchors(), c.anchors);
    EXPECT_EQ(items.trailingBreaks(), c.trailingBreaks);
  }
  // The line end that closes a header block is no break of its text.
  Recorder h = run({{StreamKind::main, 0, tkLayout(2, -1)},
                    {StreamKind::header, 2, tkText("H\r\n\r\n")}});
  ASSERT_EQ(h.paragraphs.size(), 1u);
  EXPECT_EQ(h.paragraphs[0].items.trailingBreaks(), 1u);
}

// A writer that takes the main flow item by item must see what a whole
// paragraph holds, in order, with the same properties: each paragraph
// written flat, as "{props}item" for every item (text of one span as one),
// whether it came whole or by items.
class FlatRecorder : public host::ModelSink {
 public:
  explicit FlatRecorder(bool items) : items_(items) {}
  bool takesItems() const override { return items_; }
  void beginFlow(Flow flow) override {
    log += std::string("flow ") + host::flowName(flow) + "\n";
  }
  void columnsChange(Flow /*flow*/, const host::Columns& c) override {
    log += "columns " + std::to_string(c.count) + "\n";
  }
  void endFlow(Flow flow) override {
    log += std::string("end ") + host::flowName(flow) + "\n";
  }
  void paragraph(Flow flow, const Paragraph& p) override {
    if (items_ && flow == Flow::main) log += "WHOLE IN THE MAIN FLOW ";
    for (host::ItemWalk walk(p); !walk.done(); walk.next()) {
      const host::Inline& item = walk.item();
      add(item, item.kind == InlineKind::text ? p.textOf(item) : "",
          walk.props(),
          item.kind == InlineKind::object ? &p.objects[item.offset] : nullptr);
    }
    paragraphEnd(flow, p.ended);
  }
  void item(Flow flow, const host::Inline& item, std::string_view text,
            const CharProps& props, const host::ObjectInfo* object) override {
    if (flow != Flow::main) log += "ITEM OUTSIDE THE MAIN FLOW ";
    add(item, text, props, object);
  }
  void paragraphEnd(Flow /*flow*/, bool ended) override {
    closeText();
    log += "P:" + line_ + (ended ? "" : " (open)") + "\n";
    line_.clear();
  }

  std::string log;

 private:
  void add(const host::Inline& item, std::string_view text,
           const CharProps& props, const host::ObjectInfo* object) {
    if (item.kind == InlineKind::text) {
      if (!textOpen_ || !(textProps_ == props)) {
        closeText();
        textProps_ = props;
        textOpen_ = true;
      }
      text_ += text;
      return;
    }
    closeText();
    line_ += " {" + Recorder::attrs(props) + "}";
    switch (item.kind) {
      case InlineKind::tab:
        line_ += "\\t";
        if (char c = host::leaderChar(item.leader)) line_ += c;
        break;
      case InlineKind::lineBreak:
        line_ += "\\n";
        break;
      case InlineKind::pageBreak:
        line_ += "\\f";
        break;
      case InlineKind::pageNumber:
        line_ += "#";
        break;
      case InlineKind::date:
        line_ += "@";
        break;
      case InlineKind::object:
        line_ += "obj" + std::to_string(object->index) + ":" +
                 std::to_string(object->data.size()) + ":" +
                 host::mediaTypeName(object->type);
        break;
      case InlineKind::headerAnchor:
        line_ += "^H";
        break;
      case InlineKind::footerAnchor:
        line_ += "^F";
        break;
      case InlineKind::text:
        break;
    }
  }
  void closeText() {
    if (!textOpen_) return;
    line_ += " {" + Recorder::attrs(textProps_) + "}'" + text_ + "'";
    text_.clear();
    textOpen_ = false;
  }

  bool items_;
  std::string line_;
  bool textOpen_ = false;
  CharProps textProps_;
  std::string text_;
};

TEST(DocumentModelTest, AWriterTakingItemsSeesWhatAWholeParagraphHolds) {
  host::ObjectData picture;
  picture.name = "0";
  picture.number = 0;
  picture.read = true;
  picture.data = {0xFF, 0xD8, 0xFF, 0xE0};
  const std::vector<Stream> streams = {
      {StreamKind::main, 0,
       cat({tkLayout(2, 1),
            tkColumns(2, 1, 360),
            tkText("on"),
            tkText("e & t"),
            tkAttr(0x8001),
            tkText("wo"),
            tkAttr(1),
            tkTab('.'),
            tkText("a\r\nb\tc"),
            tkField(MSW_FIELD_PAGE_NUMBER),
            tkCode(TK_LINE_BREAK),
            tkField(MSW_FIELD_DATE),
            tkAnchor(MSW_FIELD_HEADER_ANCHOR),
            tkCode(TK_PARA_END),
            tkCode(TK_PARA_END),
            tkFont(1, 12),
            tkText("x"),
            tkObject("0", 5, 7),
            tkCode(TK_PAGE_BREAK),
            tkText("y"),
            tkColumnsEnd(),
            tkText("single"),
            tkCode(TK_PARA_END),
            tkText("open at the end")})},
      {StreamKind::header, 2, cat({tkText("H\r\n"), tkText("second\r")})},
      {StreamKind::footer, 1, cat({tkText("F"), tkCode(TK_PARA_END)})},
  };
  std::string logs[2];
  for (bool items : {false, true}) {
    FlatRecorder rec(items);
    host::DocumentModel model(rec, {nullptr, "2024-01-31"});
    host::DocumentCallbacks callbacks = fontsOf({"Arial", "Courier New"});
    feed(model, streams, callbacks, {&picture});
    logs[items ? 1 : 0] = rec.log;
  }
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(logs[0],
            "flow main\n"
            "P: {}'one & t' {b}'wo' {}\\t. {}'a' {}\\n {}'b' {}\\t {}'c' {}# "
            "{}\\n {}@ {}^H\n"
            "P:\n"
            "P: {Courier New,12pt,}'x' {Courier New,12pt,}obj0:4:image/jpeg "
            "{Courier New,12pt,}\\f {Courier New,12pt,}'y' (open)\n"
            "columns 1\n"
            "P: {Courier New,12pt,}'single'\n"
            "P: {Courier New,12pt,}'open at the end' (open)\n"
            "end main\n"
            "flow header\nP: {}'H' {}\\n {}'second'\nend header\n"
            "flow footer\nP: {}'F'\nend footer\n");
}

}  // namespace
}  // namespace msw::test
