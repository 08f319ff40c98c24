// The ZIP writer read back by Python's zipfile and by unzip, byte for byte
// repeatable, and failing loudly on write errors, misuse and limits.
#include "host/writers/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace msw::host {
namespace {

namespace fs = std::filesystem;

const std::string kMimetype = "application/vnd.oasis.opendocument.text";

struct CommandResult {
  int status = -1;
  std::string out;
};

CommandResult runCommand(const std::string& command) {
  CommandResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : dir_(fs::temp_directory_path() /
             ("zip_writer_" + name + "_" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One line per entry, in archive order: name, method, whether it has a
// data descriptor, its timestamp, its size, whether its bytes equal the
// file `expected/INDEX`, and whether it was stored smaller. The first line is
// what testzip() found.
const char* kReadBack = R"(
import sys, zipfile, os
z = zipfile.ZipFile(sys.argv[1])
print("testzip:", z.testzip())
for n, i in enumerate(z.infolist()):
    data = z.read(i)
    want = open(os.path.join(sys.argv[2], str(n)), "rb").read()
    print(i.filename, i.compress_type, (i.flag_bits >> 3) & 1,
          "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time, len(data),
          "same" if data == want else "DIFFERENT",
          "smaller" if i.compress_size < i.file_size else "whole")
)";

// Writes the archive and the expected contents, and reads it back.
std::string readBack(const Scratch& s, const std::string& archive,
                     const std::vector<std::string>& contents) {
  writeFile(s / "package.zip", archive);
  fs::create_directories(s / "expected");
  for (size_t i = 0; i < contents.size(); ++i) {
    writeFile(s / "expected" / std::to_string(i), contents[i]);
  }
  writeFile(s / "read_back.py", kReadBack);
  CommandResult r = runCommand("python3 " + (s / "read_back.py").string() +
                               " " + (s / "package.zip").string() + " " +
                               (s / "expected").string());
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

bool haveUnzip() {
  return std::system("command -v unzip >/dev/null 2>&1") == 0;
}

// Reproducible bytes that deflate neither trivially nor not at all.
std::string mixedBytes(size_t size, uint32_t seed) {
  std::string out;
  out.reserve(size);
  uint32_t x = seed;
  const std::string words[] = {"<text:p>", "Dear ", "letter ", "\t", "</p>\n"};
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    if ((x >> 28) < 4) {
      out += words[(x >> 8) % 5];
    } else {
      out.push_back(static_cast<char>(x >> 16));
    }
  }
  out.resize(size);
  return out;
}

// Bytes deflate cannot shrink: a stored block's header makes them longer.
std::string noise(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

struct Package {
  std::string bytes;
  std::vector<std::string> contents;
};

// A package with every kind of entry: the ODF mimetype, whole and streamed
// entries, empty ones, one written in thousands of pieces and one of
// several MiB written in pieces of every size around the input chunk.
Package buildPackage(ZipLimits limits = {}, unsigned workers = 0) {
  StringOutput out;
  ZipWriter zip(out, limits, workers);
  Package p;
  EXPECT_TRUE(zip.addEntry("mimetype", kMimetype, ZipMethod::stored));
  p.contents.push_back(kMimetype);

  std::string pieces;
  EXPECT_TRUE(zip.beginEntry("content.xml"));
  for (int i = 0; i < 5000; ++i) {
    std::string piece = i % 7 == 0 ? "" : "<p>" + std::to_string(i) + "</p>";
    EXPECT_TRUE(zip.write(piece));
    pieces += piece;
  }
  EXPECT_TRUE(zip.endEntry());
  p.contents.push_back(pieces);

  EXPECT_TRUE(zip.addEntry("empty-stored", "", ZipMethod::stored));
  p.contents.push_back("");
  EXPECT_TRUE(zip.addEntry("empty-deflated", ""));
  p.contents.push_back("");
  EXPECT_TRUE(zip.beginEntry("empty-streamed"));
  EXPECT_TRUE(zip.endEntry());
  p.contents.push_back("");

  std::string large = mixedBytes(6 * 1024 * 1024 + 123, 7);
  EXPECT_TRUE(zip.beginEntry("Pictures/large.bin"));
  size_t at = 0;
  const size_t sizes[] = {1, 65535, 65536, 65537, 3, 200000, 131072};
  for (size_t i = 0; at < large.size(); ++i) {
    size_t n = std::min(sizes[i % 7], large.size() - at);
    EXPECT_TRUE(zip.write(std::string_view(large).substr(at, n)));
    at += n;
  }
  EXPECT_TRUE(zip.endEntry());
  p.contents.push_back(large);

  std::string styles(100000, 'x');
  EXPECT_TRUE(zip.addEntry("styles.xml", styles));
  p.contents.push_back(styles);
  EXPECT_TRUE(zip.finish()) << zip.error();
  EXPECT_EQ(zip.error(), "");
  p.bytes = std::move(out.text);
  return p;
}

const char* kExpectedListing =
    "testzip: None\n"
    "mimetype 0 0 1980-01-01 00:00:00 39 same whole\n"
    "content.xml 8 1 1980-01-01 00:00:00 46185 same smaller\n"
    "empty-stored 0 0 1980-01-01 00:00:00 0 same whole\n"
    "empty-deflated 8 0 1980-01-01 00:00:00 0 same whole\n"
    "empty-streamed 8 1 1980-01-01 00:00:00 0 same whole\n"
    "Pictures/large.bin 8 1 1980-01-01 00:00:00 6291579 same smaller\n"
    "styles.xml 8 0 1980-01-01 00:00:00 100000 same smaller\n";

TEST(ZipWriterTest, EveryKindOfEntryReadsBackWhole) {
  Scratch s("read_back");
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Package p = buildPackage({}, deflateWorkersFor(threads));
    EXPECT_EQ(readBack(s, p.bytes, p.contents), kExpectedListing);
    if (haveUnzip()) {
      CommandResult r = runCommand("unzip -tq " + (s / "package.zip").string());
      EXPECT_EQ(r.status, 0) << r.out;
    }
  }
}

TEST(ZipWriterTest, MimetypeLeadsStoredWithNothingBetweenNameAndText) {
  // Readers that sniff the type look for the name at 30 and the text at 38.
  std::string bytes = buildPackage().bytes;
  ASSERT_GT(bytes.size(), 38 + kMimetype.size());
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\3\4"));
  EXPECT_EQ(bytes.substr(6, 4), std::string("\0\0\0\0", 4));  // flags, stored
  EXPECT_EQ(bytes.substr(28, 2), std::string("\0\0", 2));     // no extra
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  EXPECT_EQ(bytes.substr(38, kMimetype.size()), kMimetype);
}

TEST(ZipWriterTest, SameCallsGiveTheSameBytes) {
  Package a = buildPackage();
  Package b = buildPackage();
  EXPECT_TRUE(a.bytes == b.bytes);
}

// A streamed entry is deflated in blocks on threads: the bytes are the
// same for every number of them and however the writes divide the entry,
// on each side of a block's end; they read back whole.
TEST(ZipWriterTest, StreamedEntriesAreTheSameBytesWithAnyNumberOfThreads) {
  constexpr size_t kBlock = BlockDeflater::kBlockBytes;
  const size_t sizes[] = {0,
                          1,
                          kBlock - 1,
                          kBlock,
                          kBlock + 1,
                          2 * kBlock,
                          2 * kBlock + 1,
                          5 * kBlock + 777,
                          3 * 1024 * 1024};
  Scratch s("threads");
  std::vector<std::string> contents;
  for (size_t size : sizes) {
    contents.push_back(mixedBytes(size, static_cast<uint32_t>(size) + 3));
  }
  // Bytes deflate cannot shrink, over several blocks, and long runs.
  contents.push_back(noise(3 * kBlock + 5));
  contents.push_back(std::string(4 * kBlock + 9, 'a'));
  std::string first;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    StringOutput out;
    ZipWriter zip(out, {}, deflateWorkersFor(threads));
    for (size_t e = 0; e < contents.size(); ++e) {
      ASSERT_TRUE(zip.beginEntry("part" + std::to_string(e) + ".xml"));
      std::string_view rest = contents[e];
      // Each thread count divides the writes its own way.
      for (size_t i = 0; !rest.empty(); ++i) {
        size_t n = std::min(
            rest.size(),
            (i * 7919 * static_cast<size_t>(threads)) % (3 * kBlock / 2) + 1);
        ASSERT_TRUE(zip.write(rest.substr(0, n)));
        rest.remove_prefix(n);
      }
      ASSERT_TRUE(zip.endEntry()) << zip.error();
    }
    ASSERT_TRUE(zip.finish()) << zip.error();
    if (first.empty()) {
      first = out.text;
      std::string listing = readBack(s, out.text, contents);
      EXPECT_NE(listing.find("testzip: None\n"), std::string::npos) << listing;
      EXPECT_EQ(listing.find("DIFFERENT"), std::string::npos) << listing;
      if (haveUnzip()) {
        CommandResult r =
            runCommand("unzip -tq " + (s / "package.zip").string());
        EXPECT_EQ(r.status, 0) << r.out;
      }
    } else {
      EXPECT_TRUE(out.text == first);
    }
  }
}

TEST(ZipWriterTest, AWholeEntryInPiecesIsTheEntryOfTheJoinedBytes) {
  // Empty pieces anywhere, and packed bytes that outgrow the first buffer
  // (noise packs larger than it is).
  const std::string text = mixedBytes(300000, 3);
  const std::string rough = noise(200000);
  const std::string_view t(text), r(rough);
  const std::vector<std::vector<std::string_view>> layouts = {
      {},
      {""},
      {"", "", ""},
      {t},
      {"", t.substr(0, 1), "", t.substr(1, 70000), t.substr(70000), ""},
      {r.substr(0, 65536), "", r.substr(65536)},
      {t.substr(0, 100), r, t.substr(100)},
  };
  for (ZipMethod method : {ZipMethod::deflated, ZipMethod::stored}) {
    for (size_t i = 0; i < layouts.size(); ++i) {
      SCOPED_TRACE(std::to_string(i) +
                   (method == ZipMethod::stored ? " stored" : " deflated"));
      std::string joined;
      for (std::string_view piece : layouts[i]) joined += piece;
      StringOutput whole, pieces;
      ZipWriter a(whole), b(pieces);
      EXPECT_TRUE(a.addEntry("part.xml", joined, method) && a.finish());
      EXPECT_TRUE(b.addEntry("part.xml", layouts[i], method) && b.finish())
          << b.error();
      EXPECT_TRUE(whole.text == pieces.text);
    }
  }
}

TEST(ZipWriterTest, HeldTextIsTheEntryOfItsBytesAndGivesThemBack) {
  // Nothing, less than a chunk, and several chunks of text and of noise,
  // appended in uneven pieces; as a whole entry, and held inside another
  // entry's own text.
  const std::vector<std::string> texts = {"", "short", mixedBytes(300000, 5),
                                          noise(200000) + mixedBytes(70000, 6)};
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& text = texts[i];
    auto held = [&text] {
      HeldText h;
      for (size_t at = 0; at < text.size(); at += 7777) {
        h.back() += text.substr(at, 7777);
        h.settle();
      }
      return h;
    };
    HeldText whole = held();
    StringOutput expected, got;
    ZipWriter a(expected), b(got);
    EXPECT_TRUE(a.addEntry("part.xml", text) && a.finish());
    EXPECT_TRUE(b.addEntry("part.xml", whole) && b.finish()) << b.error();
    EXPECT_TRUE(expected.text == got.text);

    std::string back;
    EXPECT_TRUE(whole.replay([&back](std::string_view piece) {
      back += piece;
      return true;
    }));
    EXPECT_TRUE(back == text);

    HeldText inner = held();
    ZipContent content;
    content.text() = "<a>";
    content.hold(inner);
    content.text() = "</a>";
    StringOutput joined, pieces;
    ZipWriter c(joined), d(pieces);
    EXPECT_TRUE(c.addEntry("styles.xml", "<a>" + text + "</a>") && c.finish());
    EXPECT_TRUE(d.addEntry("styles.xml", content) && d.finish()) << d.error();
    EXPECT_TRUE(joined.text == pieces.text);
  }
}

TEST(ZipWriterTest, Zip64RecordsWhereOffsetsAndCountPassTheLimits) {
  // Limits lowered so that every entry but the first, the directory and the
  // entry count need the 64-bit fields, as past 4 GiB.
  ZipLimits limits;
  limits.maxOffset = 0;
  limits.maxEntries = 2;
  Scratch s("zip64");
  Package p = buildPackage(limits);
  EXPECT_NE(p.bytes.find("PK\6\6"), std::string::npos);  // ZIP64 end record
  EXPECT_NE(p.bytes.find("PK\6\7"), std::string::npos);  // and its locator
  EXPECT_EQ(readBack(s, p.bytes, p.contents), kExpectedListing);
  if (haveUnzip()) {
    CommandResult r = runCommand("unzip -tq " + (s / "package.zip").string());
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// Streamed entries past the 32-bit sizes (the limit lowered, as past 4 GiB)
// get ZIP64 data descriptors and ZIP64 sizes in the central directory,
// where they once were refused; entries within keep the short forms.
TEST(ZipWriterTest, Zip64DescriptorsForStreamedEntriesPastTheLimit) {
  for (uint64_t maxOffset : {uint64_t{0xFFFFFFFEu}, uint64_t{0}}) {
    SCOPED_TRACE(maxOffset);
    ZipLimits limits;
    limits.maxEntryBytes = 1000;
    limits.maxOffset = maxOffset;
    Scratch s("zip64_streamed");
    StringOutput out;
    ZipWriter zip(out, limits);
    const std::string big = mixedBytes(6000, 5);       // past in both sizes
    const std::string loose = std::string(3000, 'x');  // past unpacked only
    const std::string packed = noise(999);             // past packed only
    const std::string small = "<small/>";
    auto streamed = [&zip](const char* name, const std::string& data) {
      EXPECT_TRUE(zip.beginEntry(name));
      for (size_t at = 0; at < data.size(); at += 700) {
        EXPECT_TRUE(zip.write(std::string_view(data).substr(at, 700)));
      }
      EXPECT_TRUE(zip.endEntry()) << zip.error();
    };
    streamed("big.xml", big);
    EXPECT_TRUE(zip.addEntry("whole.xml", small));
    streamed("loose.xml", loose);
    streamed("packed.bin", packed);
    streamed("small.xml", small);
    ASSERT_TRUE(zip.finish()) << zip.error();
    // Four descriptors: the three past the limit 24 bytes long (crc, then
    // two 8-byte sizes), the small one 16.
    std::vector<size_t> descriptors;
    for (size_t at = out.text.find("PK\7\x08"); at != std::string::npos;
         at = out.text.find("PK\7\x08", at + 1)) {
      descriptors.push_back(at);
    }
    ASSERT_EQ(descriptors.size(), 4u);
    auto u64 = [&out](size_t at) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) {
        v = v << 8 |
            static_cast<uint8_t>(out.text[at + static_cast<size_t>(i)]);
      }
      return v;
    };
    EXPECT_EQ(u64(descriptors[0] + 16), big.size());
    EXPECT_EQ(u64(descriptors[1] + 16), loose.size());
    EXPECT_EQ(u64(descriptors[2] + 16), packed.size());
    EXPECT_EQ(out.text.compare(descriptors[3] + 16, 2, "PK"), 0);
    EXPECT_EQ(readBack(s, out.text, {big, small, loose, packed, small}),
              "testzip: None\n"
              "big.xml 8 1 1980-01-01 00:00:00 6000 same smaller\n"
              "whole.xml 8 0 1980-01-01 00:00:00 8 same whole\n"
              "loose.xml 8 1 1980-01-01 00:00:00 3000 same smaller\n"
              "packed.bin 8 1 1980-01-01 00:00:00 999 same whole\n"
              "small.xml 8 1 1980-01-01 00:00:00 8 same whole\n");
    if (haveUnzip()) {
      CommandResult r = runCommand("unzip -tq " + (s / "package.zip").string());
      EXPECT_EQ(r.status, 0) << r.out;
    }
  }
}

// Accepts `goodWrites` writes, then fails every one.
class FailingOutput : public Output {
 public:
  explicit FailingOutput(int goodWrites) : left_(goodWrites) {}
  bool write(std::string_view) override {
    ++calls;
    return left_-- > 0;
  }
  int calls = 0;

 private:
  int left_;
};

TEST(ZipWriterTest, AFailedWriteIsReportedAndStopsTheArchive) {
  // The first failure shows at finish() for a small archive, or at once
  // when a large entry fills the output buffer.
  for (int good : {0, 1, 3}) {
    SCOPED_TRACE(good);
    FailingOutput out(good);
    ZipWriter zip(out);
    bool wrote = zip.addEntry("mimetype", kMimetype, ZipMethod::stored) &&
                 zip.beginEntry("content.xml");
    std::string block = mixedBytes(256 * 1024, 3);
    for (int i = 0; i < 8 && wrote; ++i) wrote = zip.write(block);
    wrote = wrote && zip.endEntry() && zip.finish();
    EXPECT_FALSE(wrote);
    EXPECT_EQ(zip.error(), "the package could not be written");
    int calls = out.calls;
    EXPECT_FALSE(zip.addEntry("late", "x"));
    EXPECT_FALSE(zip.finish());
    EXPECT_EQ(out.calls, calls) << "wrote on after a failure";
  }
}

TEST(ZipWriterTest, MisuseAndOversizedEntriesFailWithAReason) {
  struct Case {
    const char* what;
    std::function<bool(ZipWriter&)> calls;
    const char* error;
  };
  const Case cases[] = {
      {"duplicate name",
       [](ZipWriter& z) {
         return z.addEntry("a", "1") && z.addEntry("a", "2");
       },
       "two entries named \"a\""},
      {"empty name", [](ZipWriter& z) { return z.addEntry("", "1"); },
       "an entry name that is empty, too long or holds a NUL"},
      {"entry inside an entry",
       [](ZipWriter& z) { return z.beginEntry("a") && z.addEntry("b", ""); },
       "entry \"b\" begun while \"a\" is open"},
      {"write outside an entry", [](ZipWriter& z) { return z.write("x"); },
       "bytes written outside an entry"},
      {"end without begin", [](ZipWriter& z) { return z.endEntry(); },
       "an entry ended that was not begun"},
      {"finish inside an entry",
       [](ZipWriter& z) { return z.beginEntry("a") && z.finish(); },
       "the package ended inside entry \"a\""},
      {"entry after finish",
       [](ZipWriter& z) { return z.finish() && z.addEntry("a", ""); },
       "an entry after the end of the package"},
      {"whole entry past the limit",
       [](ZipWriter& z) { return z.addEntry("big", std::string(1001, 'x')); },
       "entry \"big\" is too large for the package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringOutput out;
    ZipLimits limits;
    limits.maxEntryBytes = 1000;
    ZipWriter zip(out, limits);
    EXPECT_FALSE(c.calls(zip));
    EXPECT_FALSE(zip.ok());
    EXPECT_EQ(zip.error(), c.error);
    EXPECT_FALSE(zip.finish()) << "a failed archive must not finish";
  }
}

}  // namespace
}  // namespace msw::host
