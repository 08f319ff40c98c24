// What the probe says about a document the reader refused or failed on: one
// small fixture per message, through the built container library.
#include "host/archive/probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "container/cfb_image.h"
#include "host/archive/container_look.h"
#include "host/plugin/plugin_loader.h"
#include "support/compound_file.h"
#include "support/doc_builder.h"

namespace msw::test {
namespace {

namespace fs = std::filesystem;

// Builds one document per kind of damage and compares the probe's answer with the exact sentence
// expected. Most sources start from soundDocument, change one header field, bin table or page
// byte, and are wrapped into a compound file in memory; the cases about files and directories use
// a fixture directory on disk. The same sources serve three questions: why a document was refused,
// why a fill failed part way, and what kind of file it is. Wording is part of the contract here,
// so a changed message in the probe needs the same change in these tables.
const std::string kNotWorks =
    "not a Works 3.0 or 4.0 word-processor document (documents of later "
    "Works versions are not supported)";

// The probe takes the path of the container library and not a loaded library, so the tests need
// the built one in place under the binary directory.
std::string containerPath() {
  return std::string(MSW_BINARY_DIR) + "/bin/" + host::containerLibraryName();
}

host::DocumentSource inMemory(std::vector<uint8_t> bytes) {
  host::DocumentSource source;
  source.inMemory = true;
  source.memory = std::move(bytes);
  return source;
}

host::DocumentSource atPath(const fs::path& path) {
  host::DocumentSource source;
  source.path = path.string();
  return source;
}

// A Works file around the "MN0" stream `doc` builds.
host::DocumentSource works(const DocBuilder& doc) {
  return inMemory(worksFile(doc.build()));
}

// Takes the stream as raw bytes, past DocBuilder, for streams too short to be a document at all,
// such as the one of a single byte.
host::DocumentSource mn0Bytes(std::vector<uint8_t> mn0) {
  return inMemory(worksFile(mn0));
}

// A bin table of one page, at page number `page`.
std::vector<uint8_t> binTableOfPage(uint16_t page) {
  // The page number is stored low byte first: page 0x200 becomes 0x00, 0x02. The tests use that
  // number because it points far beyond the small streams built here.
  return {0x00,
          0x01,
          0,
          0,
          0x10,
          0x01,
          0,
          0,
          static_cast<uint8_t>(page),
          static_cast<uint8_t>(page >> 8)};
}

// The common starting point of the damage cases. It has text, a page of each formatting kind and a
// font, so a case that spoils one of them leaves the others intact and the message can only come
// from the spoilt part. Each call returns a new builder, so cases cannot affect one another.
DocBuilder soundDocument(Variant variant = Variant::fe04) {
  DocBuilder doc(variant);
  doc.text("Hello\r\n")
      .charPage({PageRun::props(256, {0x00})})
      .paraPage({PageRun::none(256)})
      .font(0, "Arial");
  return doc;
}

// "MN0" large enough to leave the mini stream, with its first sector's
// chain pointing back at itself.
host::DocumentSource mn0ChainLoops() {
  // Streams below 4096 bytes live in the mini stream, with a chain table of their own. The 6000
  // characters push "MN0" over that cutoff, so its chain is in the ordinary FAT.
  CfbImage file(worksFile(DocBuilder().text(std::string(6000, 'x')).build()));
  const uint32_t first = file.start("MN0");
  // A sector that names itself as its successor is the shortest possible loop: following the chain
  // would go on without end unless the walk is bounded.
  file.setNext(first, first);
  return inMemory(file.bytes);
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("msw_probe_" + std::to_string(::getpid()));
    // Emptied before use, so that a "none.wps" or "dir.wps" from an earlier run with the same
    // process id cannot change a result.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

struct Case {
  const char* name;
  // A function and not a finished source, because the directory is known only once the fixture is
  // set up, and because a file or a large stream is then made only when its case runs.
  std::function<host::DocumentSource(const fs::path& dir)> source;
  std::string message;
};

TEST_F(ProbeTest, EachRefusalIsExplainedInItsOwnWords) {
  // Shared tail of the messages about offsets; each case adds its own subject in front.
  const std::string past = " lies past the end of the document";
  const Case cases[] = {
      {"missing file",
       [](const fs::path& dir) { return atPath(dir / "none.wps"); },
       "cannot read the file: No such file or directory"},
      {"directory",
       [](const fs::path& dir) {
         // The path exists and can be looked up, so this case is told apart from the missing file
         // by its type alone.
         fs::create_directories(dir / "dir.wps");
         return atPath(dir / "dir.wps");
       },
       "not a regular file"},
      {"empty", [](const fs::path&) { return inMemory({}); },
       "the file is empty"},
      {"plain text",
       [](const fs::path&) {
         return inMemory({'h', 'e', 'l', 'l', 'o'});
       },
       "not a compound file (a Works document is an OLE compound file)"},
      {"over 4 GiB",
       [](const fs::path& dir) {
         // Sparse: only the signature is written.
         const fs::path path = dir / "huge.wps";
         // The stream is a temporary and closes here, before the resize below changes the file's
         // length.
         std::ofstream(path, std::ios::binary)
             .write("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
         // Eight bytes over 4 GiB is the smallest kind of excess that matters. The message still
         // says 4096 MiB, since 4294967304 divided by 1048576 rounds down to 4096.
         fs::resize_file(path, (uint64_t{1} << 32) + 8);
         return atPath(path);
       },
       "too large (4096 MiB): a compound file of this kind holds at most 4 "
       "GiB"},
      {"damaged compound file",
       [](const fs::path&) {
         CfbImage file(worksFile(soundDocument().build()));
         // Offset 0x1C of a compound file header holds the byte-order mark, which must read
         // 0xFFFE. The signature before it stays right, so the file is still taken for a compound
         // file, only a damaged one.
         file.setU16(0x1C, 0xFEFE);
         return inMemory(file.bytes);
       },
       "damaged compound file: its header's byte-order mark is wrong"},
      {"no MN0",
       [](const fs::path&) {
         // A well-formed compound file holding another stream, so only the missing name can be the
         // reason.
         return inMemory(cfb::writeCompoundFile({{"MM", kWorksMmStream}}));
       },
       "no \"MN0\" stream: " + kNotWorks},
      {"MN0 chain loops", [](const fs::path&) { return mn0ChainLoops(); },
       "the \"MN0\" stream is damaged: its sector chain loops"},
      {"MN0 of one byte", [](const fs::path&) { return mn0Bytes({0x04}); },
       "the \"MN0\" stream is empty: " + kNotWorks},
      {"other magic",
       [](const fs::path&) { return works(DocBuilder().setU16(0, 0x1234)); },
       "not a Works 3.0 or 4.0 word-processor stream (its \"MN0\" stream "
       "begins with 0x1234)"},
      {"short header",
       [](const fs::path&) {
         // The first two bytes give the magic 0xFE06, low byte first, so the stream passes as a
         // Works one and its length decides: 100 bytes against a header of 256.
         std::vector<uint8_t> mn0(100, 0);
         mn0[0] = 0x06;
         mn0[1] = 0xFE;
         return mn0Bytes(mn0);
       },
       "damaged document: the \"MN0\" stream is shorter than its 256-byte "
       "header"},
      {"character bin table",
       [](const fs::path&) {
         // An offset of 1048576 lies far beyond this small stream, while the table itself is still
         // in place and whole.
         return works(soundDocument().setU32(MN0_HDR_CHAR_BIN_OFFSET, 1 << 20));
       },
       "damaged document: the character bin table" + past},
      {"paragraph bin table",
       [](const fs::path&) {
         return works(soundDocument().setU32(MN0_HDR_PARA_BIN_OFFSET, 1 << 20));
       },
       "damaged document: the paragraph bin table" + past},
      {"font table",
       [](const fs::path&) {
         // Here the length is spoilt and the offset left alone, so the check has to look at where
         // the table ends and not only where it starts.
         return works(
             soundDocument().setU16(MN0_HDR_FONT_TABLE_LENGTH, 0xFFFF));
       },
       "damaged document: the font table" + past},
      {"object table",
       [](const fs::path&) {
         // The sound document has no objects, so both fields are set: the table starts inside the
         // stream at 256 and would end at 256 + 61440 = 61696.
         return works(soundDocument()
                          .setU32(MN0_HDR_OBJECT_TABLE_OFFSET, 256)
                          .setU16(MN0_HDR_OBJECT_TABLE_LENGTH, 0xF000));
       },
       "damaged document: the object table" + past},
      {"911 objects",
       [](const fs::path&) {
         DocBuilder doc = soundDocument();
         // One object over the limit: 4 + 40 * 911 = 36444, which still fits the 16-bit length
         // field.
         const uint16_t length = 4 + 40 * 911;
         // The table is really appended, so it lies inside the stream and the message about the
         // end of the document does not apply. Its bytes are zero, so the number of objects can
         // only come from the length.
         const uint32_t at = doc.appendRaw(std::vector<uint8_t>(length, 0));
         doc.setU32(MN0_HDR_OBJECT_TABLE_OFFSET, at)
             .setU16(MN0_HDR_OBJECT_TABLE_LENGTH, length);
         return works(doc);
       },
       "damaged document: the object table lists more than 910 objects"},
      {"FE06 layout block of no length",
       [](const fs::path&) {
         // The offset 256 is inside the stream, so it is the zero length, on a block marked as
         // present, that is refused.
         return works(soundDocument(Variant::fe06)
                          .setU16(MN0_HDR_LAYOUT_PRESENT, 1)
                          .setU16(MN0_HDR_LAYOUT_BLOCK_LENGTH, 0)
                          .setU32(MN0_HDR_LAYOUT_BLOCK_OFFSET, 256));
       },
       "damaged document: the page layout block is missing or" + past},
      {"FE06 end record",
       [](const fs::path&) {
         return works(soundDocument(Variant::fe06)
                          .setU32(MN0_HDR_END_RECORD_BASE, 1 << 20));
       },
       "damaged document: the end record" + past},
      {"character page",
       [](const fs::path&) {
         return works(soundDocument().rawCharBinTable(binTableOfPage(0x200)));
       },
       "damaged document: character property page 1 of 1" + past},
      {"character page of 0 runs",
       [](const fs::path&) {
         // The page is within the stream this time and its content is at fault. The claimed count
         // is repeated in the message; this case and the one with 61 take a value too low and one
         // too high.
         return works(soundDocument().setPageByte(PageKind::chars, 0,
                                                  MN0_PAGE_RUN_COUNT_BYTE, 0));
       },
       "damaged document: character property page 1 of 1 is unreadable "
       "(it claims 0 runs)"},
      {"character page of 61 runs",
       [](const fs::path&) {
         return works(soundDocument().setPageByte(PageKind::chars, 0,
                                                  MN0_PAGE_RUN_COUNT_BYTE, 61));
       },
       "damaged document: character property page 1 of 1 is unreadable "
       "(it claims 61 runs)"},
      {"paragraph page",
       [](const fs::path&) {
         return works(soundDocument().rawParaBinTable(binTableOfPage(0x200)));
       },
       "damaged document: paragraph property page 1 of 1" + past},
      // Nothing the probe can point at: the reader refused it all the same.
      {"sound document", [](const fs::path&) { return works(soundDocument()); },
       "damaged document: the reader could not read its formatting, font or "
       "object tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is built inside the call, in the fixture's directory, and the whole sentence is
    // compared, not a part of it.
    EXPECT_EQ(host::diagnoseRefusal(containerPath(), c.source(dir_)),
              c.message);
  }
}

// After "conversion failed at N percent:", the damage without the
// "damaged document:" lead; nothing where the probe finds nothing.
TEST_F(ProbeTest, AFailedFillIsExplainedWhereTheDamageShows) {
  const Case cases[] = {
      {"text past the end",
       [](const fs::path&) {
         return works(
             soundDocument().setU32(MN0_HDR_TEXT_SECOND_TERM, 1 << 20));
       },
       "the text runs past the end of the document"},
      {"character page",
       [](const fs::path&) {
         return works(soundDocument().rawCharBinTable(binTableOfPage(0x200)));
       },
       "character property page 1 of 1 lies past the end of the "
       "document"},
      {"paragraph page",
       [](const fs::path&) {
         return works(soundDocument().rawParaBinTable(binTableOfPage(0x200)));
       },
       "paragraph property page 1 of 1 lies past the end of the "
       "document"},
      {"not a compound file",
       [](const fs::path&) {
         return inMemory({'h', 'e', 'l', 'l', 'o'});
       },
       ""},
      // Nothing to be found: where the reader stopped, and what that means.
      {"sound document", [](const fs::path&) { return works(soundDocument()); },
       "the reader stopped after text byte 0 of 7: the document is damaged "
       "there or uses what the reader does not know"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::diagnoseFillFailure(containerPath(), c.source(dir_)),
              c.message);
  }
  // After two good fills of 3072 bytes, of a text long enough; and in a
  // header or footer.
  auto longText = works(soundDocument().setU32(MN0_HDR_TEXT_SECOND_TERM,
                                               MN0_TEXT_START_FC + 9000));
  EXPECT_EQ(host::diagnoseFillFailure(containerPath(), longText,
                                      {host::StreamKind::main, 2}),
            "the text runs past the end of the document");
  auto footer = works(soundDocument()
                          .setU32(MN0_HDR_FOOTER_BLOCK_OFFSET, 16)
                          .setU16(MN0_HDR_FOOTER_BLOCK_LENGTH, 5));
  EXPECT_EQ(host::diagnoseFillFailure(containerPath(), footer,
                                      {host::StreamKind::footer, 1}),
            "the reader stopped in the footer block after byte 5 of 5: the "
            "document is damaged there or uses what the reader does not "
            "know");
  auto lost = works(soundDocument()
                        .setU32(MN0_HDR_FOOTER_BLOCK_OFFSET, 1 << 20)
                        .setU16(MN0_HDR_FOOTER_BLOCK_LENGTH, 5));
  EXPECT_EQ(host::diagnoseFillFailure(containerPath(), lost,
                                      {host::StreamKind::footer, 0}),
            "the footer block lies past the end of the document");
}

// Picking documents by content: a damaged Works document is still one, its
// conversion says what is wrong.
TEST_F(ProbeTest, IdentificationGoesByTheMagicAlone) {
  struct Kind {
    const char* name;
    std::function<host::DocumentSource(const fs::path& dir)> source;
    host::FileKind kind;
    std::string reason;
  };
  // The table covers three outcomes. A missing file is unreadable and not "other", because nothing
  // of its content was seen.
  const Kind cases[] = {
      {"FE04", [](const fs::path&) { return works(soundDocument()); },
       host::FileKind::works, ""},
      {"damaged FE06",
       [](const fs::path&) {
         // This damage gets a document refused in the first test of this fixture. Here it must
         // still count as Works, with no reason given.
         return works(soundDocument(Variant::fe06)
                          .setU32(MN0_HDR_END_RECORD_BASE, 1 << 20));
       },
       host::FileKind::works, ""},
      {"other magic",
       [](const fs::path&) { return works(DocBuilder().setU16(0, 0x1234)); },
       host::FileKind::other,
       "not a Works 3.0 or 4.0 word-processor stream (its \"MN0\" stream "
       "begins with 0x1234)"},
      {"no MN0",
       [](const fs::path&) {
         return inMemory(cfb::writeCompoundFile({{"MM", kWorksMmStream}}));
       },
       host::FileKind::other, "no \"MN0\" stream: " + kNotWorks},
      {"plain text",
       [](const fs::path&) {
         return inMemory({'h', 'e', 'l', 'l', 'o'});
       },
       host::FileKind::other,
       "not a compound file (a Works document is an OLE compound file)"},
      {"missing file",
       [](const fs::path& dir) { return atPath(dir / "none.wps"); },
       host::FileKind::unreadable,
       "cannot read the file: No such file or directory"},
  };
  for (const Kind& c : cases) {
    SCOPED_TRACE(c.name);
    // The two answers are checked together: the reason must be empty for a Works document, and for
    // the other kinds it has the same wording as a refusal.
    host::Identification id =
        host::identifyDocument(containerPath(), c.source(dir_));
    EXPECT_EQ(id.kind, c.kind);
    EXPECT_EQ(id.reason, c.reason);
  }
}

// A compound file too damaged to read "MN0" from is a document to convert
// when its directory still names "MN0" or its name says it is one, and
// otherwise a damaged compound file that could not be identified.
TEST_F(ProbeTest, DamagedCompoundFilesGoByTheirDirectoryOrName) {
  std::ifstream in(std::string(MSW_SOURCE_DIR) + "/examples/letter.wps",
                   std::ios::binary);
  std::vector<uint8_t> letter((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(letter.size(), 3000u);
  std::vector<uint8_t> cut(letter.begin(), letter.begin() + 3000);
  std::vector<uint8_t> other =
      cfb::writeCompoundFile({{"CONTENTS", std::vector<uint8_t>(600, 'x')}});
  other.resize(1100);
  const std::string unknown =
      "a damaged compound file that could not be identified";
  struct Damaged {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string fileName;
    host::FileKind kind;
  };
  const Damaged cases[] = {
      {"MN0 in the directory", cut, "letter.bak", host::FileKind::damaged},
      {"another kind", other, "later.bin", host::FileKind::other},
      {"named as a document", other, "LATER.Wps", host::FileKind::damaged},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    host::Identification id =
        host::identifyDocument(containerPath(), inMemory(c.bytes), c.fileName);
    EXPECT_EQ(id.kind, c.kind);
    EXPECT_EQ(id.reason == unknown, c.kind == host::FileKind::other);
  }
}

// The raw scan of the directory reads only inside the file and ends
// whatever the header and the allocation table say: here with their
// numbers made up, the file cut anywhere.
TEST(DirectoryScanTest, EndsInsideTheFileWhateverItsTablesSay) {
  std::ifstream in(std::string(MSW_SOURCE_DIR) + "/examples/letter.wps",
                   std::ios::binary);
  const std::vector<uint8_t> letter((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(letter.size(), 2048u);
  auto source = [](std::vector<uint8_t> bytes) {
    host::DocumentSource s;
    s.inMemory = true;
    s.memory = std::move(bytes);
    return s;
  };
  EXPECT_TRUE(host::directoryNamesMn0(source(letter)));
  EXPECT_FALSE(
      host::directoryNamesMn0(source({letter.begin(), letter.begin() + 600})));
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes = letter;
    // The sector shift, the first directory sector, the table's sectors and
    // the table itself.
    for (int k = 0; k < 6; ++k) {
      const size_t fields[] = {0x1E, 0x30, 0x4C, 0x50, 512, 516};
      const size_t at = fields[next() % std::size(fields)] + next() % 4;
      bytes[at] = static_cast<uint8_t>(next());
    }
    bytes.resize(next() % (letter.size() + 1));
    host::directoryNamesMn0(source(std::move(bytes)));
  }
}

}  // namespace
}  // namespace msw::test
