// What the writers hold while they write: one paragraph or header of
// many fields costs the model's byte or two per field and a constant more,
// whatever the format; long text goes out in pieces that join to what the
// whole would give. The heap is counted by replacing operator new.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/writers/block_deflate.h"
#include "host/writers/json_text.h"
#include "host/writers/writer.h"
#include "host/writers/xml_text.h"
#include "scripted_reader.h"

namespace {

// Bytes allocated through operator new now and at most since the last
// reset; each block keeps its size in front of it.
std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  size_t live = gLive += size;
  size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return block + kHeader;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  gLive -= size;
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace msw::test {
namespace {

using host::Format;
using host::StreamKind;

// Discards what it is given.
class NullOutput : public host::Output {
 public:
  bool write(std::string_view bytes) override {
    written += bytes.size();
    return true;
  }
  size_t written = 0;
};

// Plays `unit` `count` times as one paragraph of `kind`'s stream, without
// holding the repeated tokens.
void playRepeated(host::Writer& r, StreamKind kind,
                  const std::vector<uint8_t>& unit, size_t count) {
  host::DocumentCallbacks callbacks;
  r.beginDocument(callbacks);
  auto play = [&r](StreamKind k, const std::vector<uint8_t>& bytes,
                   size_t times) {
    host::DecodeState state;
    size_t offset = 0;
    std::vector<host::Token> tokens;
    host::Token t;
    while (host::decodeNext(bytes, offset, state, t) ==
           host::DecodeStatus::ok) {
      tokens.push_back(t);
      t = host::Token{};
    }
    for (size_t i = 0; i < times; ++i) {
      for (const host::Token& token : tokens) r.token(k, token, nullptr);
    }
  };
  const std::vector<uint8_t> end = tkCode(TK_PARA_END);
  r.beginStream(StreamKind::main, 0);
  play(StreamKind::main, tkLayout(MSW_STREAM_BLOCK, MSW_STREAM_NONE), 1);
  if (kind == StreamKind::main) {
    play(kind, unit, count);
    play(kind, end, 1);
  } else {
    play(StreamKind::main, cat({tkText("body"), end}), 1);
  }
  r.endStream(StreamKind::main);
  if (kind != StreamKind::main) {
    r.beginStream(kind, MSW_STREAM_BLOCK);
    play(kind, unit, count);
    play(kind, end, 1);
    r.endStream(kind);
  }
  r.endDocument();
}

TEST(WriterMemoryTest, ManyFieldsInOneParagraphHoldAConstantMore) {
  // The model keeps a field in a byte (twice that while its buffer grows);
  // markup held whole would be tens of bytes a field. A package's header
  // part is held packed until the end, a few bytes a field more.
  constexpr size_t kFields = 300000;
  constexpr size_t kConstant = 2 * 1024 * 1024;
  struct Case {
    Format format;
    StreamKind flow;
    size_t perField;
  };
  const Case cases[] = {
      {Format::text, StreamKind::main, 2},
      {Format::html, StreamKind::main, 2},
      {Format::markdown, StreamKind::main, 2},
      {Format::json, StreamKind::main, 2},
      {Format::odt, StreamKind::main, 2},
      {Format::docx, StreamKind::main, 2},
      {Format::html, StreamKind::header, 2},
      {Format::json, StreamKind::header, 2},
      {Format::odt, StreamKind::header, 3},
      {Format::docx, StreamKind::header, 6},
  };
  const std::vector<uint8_t> date = tkField(MSW_FIELD_DATE);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(host::formatName(c.format)) +
                 (c.flow == StreamKind::main ? " main text" : " header"));
    NullOutput out;
    host::WriterOptions options;
    options.date = "2024-01-31";
    options.headers = true;
    size_t before = gLive.load();
    gPeak = before;
    {
      auto writer = host::makeWriter(c.format, options, out);
      playRepeated(*writer, c.flow, date, kFields);
      EXPECT_TRUE(writer->outputOk());
    }
    EXPECT_GT(out.written, 1000u);  // the fields went somewhere
    // A package's body is deflated in blocks on threads, which hold a
    // constant of their own, whatever the input.
    const bool package = c.format == Format::odt || c.format == Format::docx;
    const size_t blocks =
        package ? host::BlockDeflater::heldBound(host::deflateWorkersFor(0))
                : 0;
    EXPECT_LE(gPeak.load() - before, c.perField * kFields + kConstant + blocks);
  }
}

// The content of entry `name` of a package, found by walking its local
// headers; "" when it is not there.
std::string entryOf(const std::string& zip, const std::string& name) {
  auto u16 = [&zip](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(zip[at]) |
                                 static_cast<uint8_t>(zip[at + 1]) << 8);
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t at = 0;
  while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
    uint32_t flags = u16(at + 6), method = u16(at + 8);
    uint32_t packedSize = u32(at + 18);
    uint32_t nameSize = u16(at + 26), extraSize = u16(at + 28);
    std::string entry = zip.substr(at + 30, nameSize);
    size_t data = at + 30 + nameSize + extraSize;
    std::string content;
    size_t used = packedSize;
    if (method == 0) {
      content = zip.substr(data, packedSize);
    } else {
      z_stream in{};
      inflateInit2(&in, -MAX_WBITS);
      in.next_in =
          reinterpret_cast<Bytef*>(const_cast<char*>(zip.data())) + data;
      in.avail_in = static_cast<uInt>(zip.size() - data);
      char buffer[16384];
      int rc = Z_OK;
      while (rc == Z_OK) {
        in.next_out = reinterpret_cast<Bytef*>(buffer);
        in.avail_out = sizeof buffer;
        rc = inflate(&in, Z_NO_FLUSH);
        content.append(buffer, sizeof buffer - in.avail_out);
      }
      used = zip.size() - data - in.avail_in;
      inflateEnd(&in);
    }
    if (entry == name) return content;
    at = data + used + ((flags & 8) != 0 ? 16 : 0);
  }
  return "";
}

TEST(WriterMemoryTest, LongTextGoesOutInPiecesThatJoinToTheWhole) {
  // Cuts fall inside a two-byte character and inside a run of spaces,
  // which the ODT writer gives as one element.
  const std::string a =
      "a" + std::string(40000, '\xE9') + std::string(50999, 'x');
  const std::string b = "<b>" + std::string(30000, '\xE9') + "&end";
  const std::string spaces(200, ' ');
  auto utf8 = [](const std::string& cp1252) {
    std::string out;
    for (char c : cp1252) out += c == '\xE9' ? "\xC3\xA9" : std::string(1, c);
    return out;
  };
  const std::string whole = utf8(a + spaces + b);
  auto xml = [](const std::string& text) {
    std::string out;
    host::appendXmlEscaped(out, text);
    return out;
  };
  std::string json = "{\"type\":\"text\",\"text\":";
  host::appendJsonString(json, whole);
  struct Case {
    Format format;
    const char* part;  // the package's body part
    std::string expected;
  };
  const Case cases[] = {
      {Format::json, "", json + "}"},
      {Format::odt, "content.xml",
       xml(utf8(a)) + " <text:s text:c=\"199\"/>" + xml(utf8(b))},
      {Format::docx, "word/document.xml",
       "<w:t xml:space=\"preserve\">" + xml(whole) + "</w:t>"},
  };
  const std::vector<uint8_t> tokens =
      cat({tkText(a + spaces + b), tkCode(TK_PARA_END)});
  for (const Case& c : cases) {
    SCOPED_TRACE(host::formatName(c.format));
    host::StringOutput out;
    host::WriterOptions options;
    options.date = "2024-01-31";
    auto writer = host::makeWriter(c.format, options, out);
    host::DocumentCallbacks callbacks;
    writer->beginDocument(callbacks);
    writer->beginStream(StreamKind::main, 0);
    host::DecodeState state;
    size_t offset = 0;
    host::Token t;
    while (host::decodeNext(tokens, offset, state, t) ==
           host::DecodeStatus::ok) {
      writer->token(StreamKind::main, t, nullptr);
    }
    writer->endStream(StreamKind::main);
    writer->endDocument();
    std::string body = *c.part == 0 ? out.text : entryOf(out.text, c.part);
    EXPECT_NE(body.find(c.expected), std::string::npos);
  }
}

}  // namespace
}  // namespace msw::test
