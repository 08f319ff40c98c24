// Embedded objects of whole documents: the host reading objects between
// fills of the same context, and a compound file read through the container
// library with an object in a stream of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/compound_file.h"
#include "support/fake_host.h"
#include "support/memory_container.h"
#include "support/reader_harness.h"
#include "support/trace.h"

namespace msw::test {
namespace {

// Builds one document with two embedded objects and reads them through the handlers the host was
// given, while the text is still being filled or after it. The first test compares the token trace
// with that of a run that read no objects, the second switches to another text stream between two
// object reads, and the third goes through a real compound file in memory. In each test a fill
// comes before the objects are opened. The object bytes are compared with fixed patterns, so a
// read from the wrong place shows up as wrong data.
constexpr uint32_t kOwnPrefixBytes = 100;  // u32 at 8 holds 64; 64 + 36

// Values wrap at 256. With the odd seeds used here no value repeats within 256 bytes, so data
// shifted by a few bytes cannot compare equal.
std::vector<uint8_t> pattern(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * seed + 11);
  return v;
}

const std::vector<uint8_t> kInDocumentData = pattern(500, 3);
const std::vector<uint8_t> kOwnData = pattern(700, 5);

// Only bytes 8 to 11 of the prefix carry a value, 64 in little-endian order; the rest stays 0xEE.
// The data is copied in at 64 + 36 = 100.
std::vector<uint8_t> ownStreamBytes() {
  std::vector<uint8_t> s(kOwnPrefixBytes + kOwnData.size(), 0xEE);
  s[8] = 64;
  s[9] = s[10] = s[11] = 0;
  std::copy(kOwnData.begin(), kOwnData.end(), s.begin() + kOwnPrefixBytes);
  return s;
}

// Three chunks of text with an object anchor in the first and the last; the
// first object's data lies in "MN0", the second's in "VuruzudObject3".
DocBuilder objectDocument() {
  std::string text;
  // fc counts from 256, so the character for fc sits at text[fc - 256]; the loop makes 6744
  // characters in lines of 50, each full line ending in CR LF.
  for (uint32_t fc = 256; fc < 7000; ++fc) {
    const uint32_t col = (fc - 256) % 50;
    text += col == 48   ? '\r'
            : col == 49 ? '\n'
                        : static_cast<char>('a' + fc % 26);
  }
  // Index 44, and 6244 for the next anchor, both fall in column 44 of their lines, so the anchors
  // replace letters and leave the line ends whole.
  text[300 - 256] = '\x07';
  text[6500 - 256] = '\x07';
  text += '\r';
  ObjectSpec inDocument;
  inDocument.kind = 1;
  inDocument.value1 = 5;
  inDocument.value2 = 7;
  inDocument.data = kInDocumentData;
  ObjectSpec own;
  own.kind = 4;
  own.value1 = 9;
  // The 3 only picks the stream's name. The host asks for this object as "1", its place in the
  // order of objects.
  own.streamNumber = 3;
  own.ownStream = ownStreamBytes();
  DocBuilder d(Variant::fe04);
  d.text(text).object(inDocument).object(own);
  return d;
}

HostStream streamFor(ReaderContext* ctx, const char* name) {
  HostStream s{};
  s.name = name;
  s.context = ctx;
  return s;
}

// Adds only what the handler returned, so asking for more than is left yields just the rest. The
// assertion ends this helper alone; the calling test runs on.
void append(std::vector<uint8_t>& to, const ObjectStreamHandlers& handlers,
            HostStream& s, int32_t count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  const int32_t got = handlers.read(&s, buffer.data(), count);
  ASSERT_GE(got, 0);
  to.insert(to.end(), buffer.begin(), buffer.begin() + got);
}

TEST(ObjectDocument, ReadsBetweenFillsLeaveTheTextAlone) {
  const DocBuilder doc = objectDocument();
  ReaderHarness reference(doc);
  ASSERT_EQ(reference.init(), 1);
  const FillRun plain = reference.fillToEnd(20);
  ASSERT_TRUE(plain.reachedEnd);
  // Finding the second object's token shows that the reference run got as far as the last anchor.
  ASSERT_NE(plain.trace.find("OBJECT \"1\" 9 0 2 0\n"), std::string::npos);

  ReaderHarness h(doc);
  // A container that needs the right state word at every call.
  h.container().requireIoState(true);
  ASSERT_EQ(h.init(), 1);
  const ObjectStreamHandlers& handlers = h.host().handlers();
  HostStream inDocument = streamFor(h.ctx(), "0");
  HostStream own = streamFor(h.ctx(), "1");

  std::string trace;
  FillResult first = h.fill();
  trace += first.trace;
  ASSERT_EQ(handlers.open(&inDocument), 1);
  ASSERT_EQ(handlers.open(&own), 1);
  std::vector<uint8_t> gotInDocument, gotOwn;
  int32_t percent = first.percent;
  // Each pass takes 120 and 90 bytes between two fills, so both objects keep a position of their
  // own while the text reader moves the document handle.
  while (percent < 100) {
    append(gotInDocument, handlers, inDocument, 120);
    append(gotOwn, handlers, own, 90);
    FillResult r = h.fill();
    ASSERT_EQ(r.result, 1);
    trace += r.trace;
    percent = r.percent;
  }
  // 1000 is more than either object holds, so these reads drain whatever the loop left and must
  // stop at the end of the data.
  append(gotInDocument, handlers, inDocument, 1000);
  append(gotOwn, handlers, own, 1000);
  EXPECT_EQ(handlers.close(&inDocument), 1);
  EXPECT_EQ(handlers.close(&own), 1);

  EXPECT_EQ(trace, plain.trace);
  EXPECT_EQ(gotInDocument, kInDocumentData);
  EXPECT_EQ(gotOwn, kOwnData);
  // Every read on the shared handle follows a seek of its own.
  const ContainerCall* lastMove = nullptr;
  for (const ContainerCall& call : h.container().calls()) {
    EXPECT_FALSE(call.injected) << call.text();
    // Handle 1 is the document's. A tell does not move it and is passed over, so lastMove is the
    // latest seek, read or other call there, and two reads in a row would fail.
    if (call.handle != 1 || call.op == ContainerOp::tell) continue;
    if (call.op == ContainerOp::read) {
      ASSERT_NE(lastMove, nullptr);
      EXPECT_EQ(lastMove->op, ContainerOp::seek) << call.text();
    }
    lastMove = &call;
  }
}

// Switching to a header or footer reloads property pages from the document;
// an own-stream object read just before must not leave the container's word
// on the object's stream.
TEST(ObjectDocument, StreamSwitchAfterAnObjectReadUsesTheDocumentsWord) {
  DocBuilder doc = objectDocument();
  doc.charPage({PageRun::props(256, {0x01}), PageRun::props(400, {0x02})})
      .headerInText(280, 0);
  ReaderHarness h(doc);
  h.container().requireIoState(true);
  ASSERT_EQ(h.init(), 1);
  const ObjectStreamHandlers& handlers = h.host().handlers();
  HostStream own = streamFor(h.ctx(), "1");
  ASSERT_EQ(h.fill().result, 1);
  ASSERT_EQ(handlers.open(&own), 1);
  std::vector<uint8_t> got;
  append(got, handlers, own, 10);
  // The own-stream read just above left the object's word in the context, and the read below
  // continues the same object while the other stream is open.
  EXPECT_EQ(h.openStream(0, 2), 1);
  append(got, handlers, own, 10);
  EXPECT_EQ(h.closeStream(0), 1);
  EXPECT_EQ(handlers.close(&own), 1);
  for (const ContainerCall& call : h.container().calls()) {
    EXPECT_FALSE(call.injected) << call.text();
  }
}

TEST(ObjectDocument, OwnStreamObjectThroughTheContainerLibrary) {
  const DocBuilder doc = objectDocument();
  const std::vector<uint8_t> file =
      worksFile(doc.build(), {{"VuruzudObject3", ownStreamBytes()}});
  FakeHost host;
  host.enableLibraryLoading(qzolefioFill);
  int32_t err = -1;
  ReaderContext* ctx = mswAllocateContext(host.cookie(), host.callback(), &err,
                                          host.services(), 0);
  ASSERT_NE(ctx, nullptr);
  // The source refers to `file` by pointer and size; `file` stays in scope until after the context
  // is freed.
  ContainerSource source{MSW_SOURCE_MEMORY, nullptr, file.data(),
                         static_cast<uint32_t>(file.size())};
  ASSERT_EQ(mswInitDoc(ctx, 0, 0, &source), 1);

  std::vector<uint8_t> buffer(MSW_MAX_FILL_BYTES);
  std::string tokens;
  int32_t bytes = 0, percent = 0;
  // One decode state is carried through all the fills, since they are pieces of a single token
  // sequence.
  host::DecodeState state;
  // The cap of 20 calls keeps a reader that never reports 100 percent from hanging the test.
  for (int calls = 0; percent < 100 && calls < 20; ++calls) {
    ASSERT_EQ(mswFillBuffer(ctx, buffer.data(), &bytes, &percent, 0), 1);
    tokens += trace({buffer.data(), static_cast<size_t>(bytes)}, state);
  }
  EXPECT_NE(tokens.find("OBJECT \"0\" 5 7 2 0\n"), std::string::npos);
  EXPECT_NE(tokens.find("OBJECT \"1\" 9 0 2 0\n"), std::string::npos);

  const ObjectStreamHandlers& handlers = host.handlers();
  HostStream own = streamFor(ctx, "1");
  ASSERT_EQ(handlers.open(&own), 1);
  std::vector<uint8_t> got;
  append(got, handlers, own, 250);
  // 250 of the 700 bytes are gone, so this read returns the remaining 450.
  append(got, handlers, own, 1000);
  EXPECT_EQ(got, kOwnData);
  EXPECT_EQ(handlers.tell(&own), 700);
  // The stream is 800 bytes long: 790 less the 100-byte prefix is position 690 within the object.
  ASSERT_EQ(handlers.seek(&own, -10, MSW_SEEK_END), 1);
  EXPECT_EQ(handlers.tell(&own), 690);
  std::vector<uint8_t> tail;
  append(tail, handlers, own, 100);
  EXPECT_EQ(tail, std::vector<uint8_t>(kOwnData.end() - 10, kOwnData.end()));
  ASSERT_EQ(handlers.seek(&own, 0, MSW_SEEK_SET), 1);
  EXPECT_EQ(handlers.tell(&own), 0);

  // The object in "MN0" alongside, on the document's handle.
  HostStream inDocument = streamFor(ctx, "0");
  ASSERT_EQ(handlers.open(&inDocument), 1);
  std::vector<uint8_t> gotInDocument;
  append(gotInDocument, handlers, inDocument, 1000);
  EXPECT_EQ(gotInDocument, kInDocumentData);
  // The object was rewound before the document handle was used, so these five bytes must be its
  // first ones.
  append(got, handlers, own, 5);
  EXPECT_EQ(std::vector<uint8_t>(got.end() - 5, got.end()),
            std::vector<uint8_t>(kOwnData.begin(), kOwnData.begin() + 5));

  EXPECT_EQ(handlers.close(&inDocument), 1);
  EXPECT_EQ(handlers.close(&own), 1);
  // Has to be looked at before the context is freed; the host's balance is only meaningful
  // afterwards.
  EXPECT_EQ(ctx->head.objectHandle, nullptr);
  mswFreeContext(ctx);
  EXPECT_TRUE(host.balanced()) << host.report();
}

}  // namespace
}  // namespace msw::test
