// SHA-256, JSON strings, -t json and --info: digests against the standard
// vectors and sha256sum; escapes that round-trip in Python; documents and
// info lines checked by Python's json module against the documented fields,
// the text rendering, the extracted objects and the input files; what a
// file is, found from its content.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/archive/conversion.h"
#include "host/archive/file_info.h"
#include "host/output/sha256.h"
#include "host/writers/json_text.h"
#include "host/writers/writer.h"
#include "support/compound_file.h"
#include "support/doc_builder.h"
#include "sweep/rich_documents.h"

namespace msw::test {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns its standard output. The exit status is dropped,
// so a caller that needs it has the shell print it; a pipe that cannot be opened gives an empty
// string, which the callers' comparisons then reject.
std::string commandOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

// The stream closes on return, so the file is complete before another process or the host opens
// it. An empty vector still creates an empty file.
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A directory for one test, set apart by name and process id. It is emptied on entry in case an
// earlier process had the same id, and the destructor removes it even when an ASSERT leaves the
// test early.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : dir_(fs::temp_directory_path() /
             ("msw_json_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ScratchDir() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

// Runs the checker; its complaints are the failure message.
void expectPythonAccepts(const std::string& args) {
  std::string script =
      std::string(MSW_SOURCE_DIR) + "/tests/host/check_json.py";
  // The status is echoed because commandOutput drops it, and 2>&1 brings the checker's complaints
  // into the text. A missing python3 makes the shell report 127, so the test fails instead of
  // passing unchecked. Callers put their own quotes around the paths in args.
  std::string out = commandOutput("python3 '" + script + "' " + args +
                                  " 2>&1; echo \"rc=$?\"");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

std::string hex(const std::string& bytes) {
  return host::toHex(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

TEST(Sha256Test, StandardVectorsInAnyPieces) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // Padding adds one byte and an eight-byte length to the message: 55 + 1 + 8 = 64 just fills a
  // block, 56 spills into a second one, and 64 leaves a full block with the padding in a block of
  // its own.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
       "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths around the padding's block boundary.
      {std::string(55, 'x'),
       "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'),
       "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(64, 'x'),
       "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    host::Sha256 whole;
    whole.update(c.message);
    EXPECT_EQ(whole.finalHex(), c.digest);
    // Pieces of every size from 1 to 97 bytes, then the rest.
    host::Sha256 pieces;
    size_t at = 0;
    // After 97 the size starts again at 1, since 97 % 97 + 1 is 1. The 56-byte message is cut into
    // 1, 2, up to 10, which makes 55, and then min trims the next piece from 11 to the single byte
    // left. The empty message never enters the loop, so its digest comes from an object that was
    // never updated.
    for (size_t n = 1; at < c.message.size(); n = n % 97 + 1) {
      size_t take = std::min(n, c.message.size() - at);
      pieces.update(std::string_view(c.message).substr(at, take));
      at += take;
    }
    EXPECT_EQ(pieces.finalHex(), c.digest);
  }
}

TEST(Sha256Test, FileDigestMatchesSha256sum) {
  ScratchDir scratch("sha");
  std::vector<uint8_t> bytes(200000);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // i * 7 alone would repeat every 256 bytes; the slowly growing i / 251 makes neighbouring
    // stretches differ, so a chunk read twice or left out changes the digest.
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  const fs::path files[] = {
      scratch / "big.bin", scratch / "empty.bin",
      fs::path(MSW_SOURCE_DIR) / "examples" / "picture.wps"};
  // The first two files are written here; the third is an example from the source tree and is just
  // read.
  writeBytes(files[0], bytes);
  writeBytes(files[1], {});
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string digest, error;
    uint64_t size = 0;
    ASSERT_TRUE(host::sha256File(file.string(), digest, size, &error)) << error;
    EXPECT_EQ(size, fs::file_size(file));
    // sha256sum prints the digest, two spaces, the path and a newline, so its whole output can be
    // compared.
    EXPECT_EQ(digest + "  " + file.string() + "\n",
              commandOutput("sha256sum '" + file.string() + "'"));
  }
  std::string digest, error;
  uint64_t size = 0;
  EXPECT_FALSE(
      host::sha256File((scratch / "missing").string(), digest, size, &error));
  EXPECT_NE(error.find("cannot read the file"), std::string::npos);
  // A directory exists but has no bytes to hash, so it has to fail as a missing file does; the
  // wording of the error is left open here.
  EXPECT_FALSE(host::sha256File(fs::temp_directory_path().string(), digest,
                                size, &error));
}

TEST(JsonTextTest, ValidUtf8AsItIsInvalidBytesAsSurrogates) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.wps", "\"plain.wps\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r\x01\x7f", "\"tab\\tnl\\ncr\\r\\u0001\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xC2\x85", "\"\\u0085\""},                               // C1 control
      {"caf\xE9", "\"caf\\udce9\""},                             // Latin-1 byte
      {"\xE2\x82", "\"\\udce2\\udc82\""},                        // cut short
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},                        // overlong
      {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},             // a surrogate
      {"\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // > U+10FFFF
      {"\x80x", "\"\\udc80x\""},
  };
  for (const auto& [bytes, json] : cases) {
    EXPECT_EQ(host::jsonPath(bytes), json) << hex(bytes);
  }
}

TEST(JsonTextTest, EscapedPathsRoundTripInPython) {
  ScratchDir scratch("paths");
  // ED B2 80 is what U+DC80 would look like in UTF-8, and U+DC80 is also the escape for the byte
  // 0x80. Let through as valid, it could not be told from that byte when read back. The string
  // with a NUL needs its length, 3 + 1 + 4 = 8, because a plain C string would end at the NUL.
  std::vector<std::string> paths = {"dir/letter.wps",
                                    "caf\xE9.wps",
                                    "\xFF\xFE",
                                    "\xED\xB2\x80",
                                    "mixed \xC3\xA9\xE9\xC3",
                                    std::string("nul\0byte", 8)};
  // Every byte value alone and after a lead byte.
  for (int b = 0; b < 256; ++b) {
    paths.push_back(std::string(1, static_cast<char>(b)));
    // With b from 0x80 to 0xBF the three bytes form one valid character; with other values the
    // lead byte is left without its continuation.
    paths.push_back("\xE2" + std::string(1, static_cast<char>(b)) + "\x82");
  }
  std::string lines;
  for (const std::string& p : paths) {
    // The hex keeps the original bytes next to the escaped path, giving the checker something to
    // compare with. A newline inside a path is escaped, so each path stays on one line.
    lines +=
        "{\"hex\":\"" + hex(p) + "\",\"path\":" + host::jsonPath(p) + "}\n";
  }
  writeText(scratch / "paths.jsonl", lines);
  expectPythonAccepts("paths '" + (scratch / "paths.jsonl").string() + "'");
}

// ---------------------------------------------------------------------------

std::string containerPath() {
  return std::string(MSW_BINARY_DIR) + "/bin/" + host::containerLibraryName();
}

// The entry table is filled by calling the reader's own function directly, and the container
// library is given by its path in the build tree. These tests therefore run the real reader, not a
// scripted one.
host::ReaderPlugin realPlugin() {
  ReaderEntryTable table{};
  mswGetReaderInterface(&table);
  host::ReaderPlugin plugin;
  plugin.useTable(table, containerPath());
  return plugin;
}

host::FileInfo infoOf(const fs::path& path) {
  host::DocumentSource source;
  source.path = path.string();
  host::InfoOptions options;
  // A fixed date, the same as in render(), keeps the output independent of the day the test runs.
  options.date = "2001-02-03";
  return host::fileInfo(realPlugin(), containerPath(), path.string(), source,
                        options);
}

std::string render(host::Format format, const fs::path& input,
                   const std::string& extractDirectory = "") {
  host::DocumentSource source;
  source.path = input.string();
  host::WriterOptions options;
  options.date = "2001-02-03";
  host::StringOutput out;
  auto writer = host::makeWriter(format, options, out);
  host::DriverOptions d = host::driverOptionsFor(format, options);
  d.extractDirectory = extractDirectory;
  host::DriverResult r =
      host::convertDocument(realPlugin(), source, *writer, d);
  EXPECT_TRUE(r.ok()) << r.message;
  return out.text;
}

// build() gives the bytes of the main stream; objects kept in streams of their own have to be
// stored beside it in the same compound file, or the reader would find references without data.
std::vector<uint8_t> withOwnStreams(const DocBuilder& d) {
  std::vector<cfb::StreamSpec> extra;
  for (auto& [name, bytes] : d.ownStreams()) extra.push_back({name, bytes});
  return worksFile(d.build(), extra);
}

// The examples and documents with headers, footers, fields, columns and
// objects in every kind of storage.
TEST(JsonOutputTest, DocumentsAndInfoCheckedByPython) {
  ScratchDir scratch("documents");
  std::vector<fs::path> inputs;
  for (const char* name : {"letter.wps", "letter-works3.wps", "picture.wps"}) {
    inputs.push_back(fs::path(MSW_SOURCE_DIR) / "examples" / name);
  }
  const std::pair<const char*, DocBuilder> built[] = {
      {"fe04-blocks.wps", rich::fe04Blocks()},
      {"fe04-stretches.wps", rich::fe04Stretches()},
      {"fe06-stretches.wps", rich::fe06Stretches()},
  };
  for (const auto& [name, builder] : built) {
    writeBytes(scratch / name, withOwnStreams(builder));
    inputs.push_back(scratch / name);
  }
  // Each input is rendered three ways, as json with its objects extracted, as text and as an info
  // line, so that the checker can hold them against each other. Output names come from the stem,
  // so the inputs' stems must stay distinct.
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::string stem = input.stem().string();
    fs::path objects = scratch / (stem + "-objects");
    fs::create_directories(objects);
    fs::path doc = scratch / (stem + ".json");
    fs::path text = scratch / (stem + ".txt");
    fs::path info = scratch / (stem + ".jsonl");
    writeText(doc, render(host::Format::json, input, objects.string()));
    writeText(text, render(host::Format::text, input));
    host::FileInfo fi = infoOf(input);
    writeText(info, fi.json + "\n");
    // Info records are written one to a line, so a line break inside one would split it for
    // whoever reads the output.
    EXPECT_EQ(fi.json.find('\n'), std::string::npos);
    expectPythonAccepts("document '" + doc.string() + "' '" + text.string() +
                        "'");
    expectPythonAccepts("info '" + info.string() + "' '" + text.string() +
                        "' '" + doc.string() + "'");
  }
}

TEST(FileInfoTest, ObjectsSayWhereTheyAreStored) {
  ScratchDir scratch("objects");
  writeBytes(scratch / "blocks.wps", withOwnStreams(rich::fe04Blocks()));
  std::string json = infoOf(scratch / "blocks.wps").json;
  // Kinds 1 and 3 inside "MN0", kind 4 in its own stream (data after its
  // 40-byte prefix).
  std::vector<uint8_t> own(700, 0x34);
  // These searches match raw text, so they depend on the order of the fields and on there being no
  // spaces between them. They stop after the size, leaving later fields of the first two objects
  // unpinned.
  EXPECT_NE(json.find("{\"index\":0,\"storage\":\"in-document\",\"stream\":"
                      "\"MN0\",\"read\":true,\"size\":300,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"index\":1,\"storage\":\"in-document\",\"stream\":"
                      "\"MN0\",\"read\":true,\"size\":900,"),
            std::string::npos)
      << json;
  // The stream's prefix is not part of the object: size and digest cover the 700 data bytes alone.
  // The digest is computed here from the expected bytes, so it also proves that the right stretch
  // was read.
  EXPECT_NE(json.find("{\"index\":2,\"storage\":\"own-stream\",\"stream\":"
                      "\"VuruzudObject1\",\"read\":true,\"size\":700,"
                      "\"mediaType\":\"application/octet-stream\","
                      "\"natural\":null,\"sha256\":\"" +
                      host::sha256Hex(own) + "\""),
            std::string::npos)
      << json;
}

// What a file is comes from its content: every case here is named .wps.
TEST(FileInfoTest, IdentifiesFilesByTheirContent) {
  ScratchDir scratch("kinds");
  std::vector<uint8_t> mn0 = rich::fe06HeaderOnly().build();
  std::vector<uint8_t> otherMagic = mn0;
  // One changed byte at the start of a sound document: the file is still a compound file, but no
  // longer recognised as a Works one.
  otherMagic[0] = 0x01;
  std::vector<uint8_t> shortHeader(mn0.begin(), mn0.begin() + 100);
  std::vector<uint8_t> badTable =
      rich::fe06HeaderOnly().setU32(46, 0x7FFFFF00u).build();
  std::vector<uint8_t> works = worksFile(mn0);
  // 600 bytes keep the 512-byte compound file header and 88 bytes after it. The signature is still
  // there, but the document stream cannot be reached, so the case expects damage with no variant.
  std::vector<uint8_t> truncated(works.begin(), works.begin() + 600);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // empty with `example` set: that example
    const char* example;
    const char* kind;
    const char* variant;
    const char* mediaType;
  };
  // Variant and media type are written as JSON text, with their own quotes, so that an absent
  // value can be the bare word null. The damaged files whose main stream can still be found keep
  // the variant "works4".
  const Case cases[] = {
      {"works3.wps",
       {},
       "letter-works3.wps",
       "works3",
       "\"works3\"",
       "\"application/vnd.ms-works\""},
      {"works4.wps",
       {},
       "letter.wps",
       "works4",
       "\"works4\"",
       "\"application/vnd.ms-works\""},
      {"built4.wps", works, nullptr, "works4", "\"works4\"",
       "\"application/vnd.ms-works\""},
      {"other.wps", cfb::writeCompoundFile({{"Contents", {1, 2, 3}}}), nullptr,
       "compound-file", "null", "\"application/x-ole-storage\""},
      {"magic.wps", worksFile(otherMagic), nullptr, "compound-file", "null",
       "\"application/x-ole-storage\""},
      {"text.wps",
       {'h', 'e', 'l', 'l', 'o', '\n'},
       nullptr,
       "not-compound",
       "null",
       "\"application/octet-stream\""},
      {"empty.wps",
       {},
       nullptr,
       "not-compound",
       "null",
       "\"application/octet-stream\""},
      // Damage the reader finds: a cut header, a table past the end.
      {"short-mn0.wps", worksFile(shortHeader), nullptr, "damaged",
       "\"works4\"", "\"application/vnd.ms-works\""},
      {"bad-table.wps", worksFile(badTable), nullptr, "damaged", "\"works4\"",
       "\"application/vnd.ms-works\""},
      {"truncated.wps", truncated, nullptr, "damaged", "null",
       "\"application/x-ole-storage\""},
      {"missing.wps", {}, nullptr, "unreadable", "null", "null"},
  };
  std::string lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = c.example != nullptr
                        ? fs::path(MSW_SOURCE_DIR) / "examples" / c.example
                        : scratch / c.name;
    // Empty bytes mean two things here: empty.wps is created with no content, while missing.wps
    // must not be created at all.
    if (c.example == nullptr && std::string(c.kind) != "unreadable") {
      writeBytes(path, c.bytes);
    }
    host::FileInfo fi = infoOf(path);
    EXPECT_EQ(fi.kind, c.kind);
    EXPECT_NE(fi.json.find(std::string("\"kind\":\"") + c.kind +
                           "\",\"variant\":" + c.variant + ","),
              std::string::npos)
        << fi.json;
    // The code page is expected in each record, even that of the file that cannot be read.
    EXPECT_NE(fi.json.find(std::string("\"mediaType\":") + c.mediaType +
                           ",\"codePage\":\"WINDOWS-1252\""),
              std::string::npos)
        << fi.json;
    // The records of all cases are gathered in one file and checked together at the end, as a
    // caller would get them for a list of files.
    lines += fi.json + "\n";
  }
  writeText(scratch / "kinds.jsonl", lines);
  expectPythonAccepts("lines '" + (scratch / "kinds.jsonl").string() + "'");
}

}  // namespace
}  // namespace msw::test
