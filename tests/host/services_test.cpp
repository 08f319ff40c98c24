// HostServices accounting, the container mapping, the callback's font
// registry, code pages, dates and output files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/model/codepage.h"
#include "host/output/atomic_file.h"
#include "host/plugin/host_callback.h"
#include "host/plugin/host_services.h"
#include "host/writers/writer.h"

namespace msw::host {
namespace {

std::string containerPath() {
  return std::string(MSW_BINARY_DIR) + "/bin/" + containerLibraryName();
}

// Two empty blocks and one of 100 bytes give three live blocks but only 100 live bytes. Once the
// large block is freed, the two empty ones are what reclaimLeaks finds.
TEST(ServicesTest, AccountsForEveryBlockAndRefusesForeignFrees) {
  Services services(containerPath());
  HostMemory* m = services.memory();
  void* empty1 = m->alloc(m, 0);
  void* empty2 = m->alloc(m, 0);
  void* block = m->alloc(m, 100);
  // An empty table still gets a block of its own.
  ASSERT_NE(empty1, nullptr);
  ASSERT_NE(empty2, nullptr);
  EXPECT_NE(empty1, empty2);
  EXPECT_EQ(services.liveBlocks(), 3u);
  EXPECT_EQ(services.liveBytes(), 100u);
  // Freeing null succeeds and is not counted as bad; the two bad frees below are the repeated one
  // and the address of a local.
  EXPECT_EQ(m->free(m, nullptr), 1);
  EXPECT_EQ(m->free(m, block), 1);
  EXPECT_EQ(m->free(m, block), 0);  // twice
  int local = 0;
  EXPECT_EQ(m->free(m, &local), 0);  // never ours
  EXPECT_EQ(services.badFrees(), 2u);
  EXPECT_EQ(services.reclaimLeaks(), 2u);
  EXPECT_EQ(services.liveBlocks(), 0u);
}

// Allocations are counted from 1, so the second call fails. The success at the end shows that the
// failure applies to that one call and does not stick.
TEST(ServicesTest, FailsTheChosenAllocationAndPastTheLimit) {
  Services services(containerPath());
  HostMemory* m = services.memory();
  services.failAllocation(2);
  void* first = m->alloc(m, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(m->alloc(m, 8), nullptr);
  services.setLimit(64);
  // The limit is on the total held: 8 + 60 is 68 and is refused, while 8 + 56 is exactly 64 and
  // still fits.
  EXPECT_EQ(m->alloc(m, 60), nullptr);  // 8 already held
  EXPECT_NE(m->alloc(m, 56), nullptr);
}

TEST(ServicesTest, SharesTheContainerThePlugInLoadedOnce) {
  ReaderPlugin plugin;
  // An empty entry table is enough here, because only the container is loaded and no reader
  // function is called.
  plugin.useTable(ReaderEntryTable{},
                  "/nonexistent/" + std::string(containerLibraryName()));
  std::string error;
  EXPECT_FALSE(plugin.loadContainer(&error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(plugin.container().loaded());

  // The same plug-in is used after the failed load, so a failure must leave it able to load from
  // another path.
  plugin.useTable(ReaderEntryTable{}, containerPath());
  ASSERT_TRUE(plugin.loadContainer(&error)) << error;
  // The path each context is given no longer matters: the handle is shared,
  // and one context freeing it leaves it loaded for the next.
  for (int document = 0; document < 2; ++document) {
    // The path can't be opened, so loadLibrary can succeed only through the plug-in's container.
    Services services("/nonexistent", &plugin.container());
    HostServices* s = services.record();
    uintptr_t handle = 0;
    ASSERT_EQ(s->loadLibrary(s, "qzolefio.dll", &handle), 1);
    EXPECT_NE(s->getEntry(s, handle, 26), nullptr);
    EXPECT_EQ(s->freeLibrary(s, handle), 1);
    // The context's own hold ended with the first free, so a second is refused, while the plug-in
    // still keeps the library loaded.
    EXPECT_EQ(s->freeLibrary(s, handle), 0);
  }
  EXPECT_TRUE(plugin.container().loaded());
}

TEST(ServicesTest, HandsOutOnlyTheContainerAndOnlyItsOrdinal26) {
  Services services(containerPath());
  HostServices* s = services.record();
  uintptr_t handle = 0;
  EXPECT_EQ(s->loadLibrary(s, "kernel32.dll", &handle), 0);
  // The library name matches whatever its case; other names are refused, as kernel32.dll was
  // above.
  ASSERT_EQ(s->loadLibrary(s, "QZOLEFIO.DLL", &handle), 1);
  EXPECT_NE(s->getEntry(s, handle, 26), nullptr);
  EXPECT_EQ(s->getEntry(s, handle, 27), nullptr);
  // A handle that was never given out yields no entry, even for the right ordinal.
  EXPECT_EQ(s->getEntry(s, handle + 1, 26), nullptr);
  EXPECT_EQ(services.loadedLibraries(), 1);
  s->freeLibrary(s, handle);
  EXPECT_EQ(services.loadedLibraries(), 0);

  // The accepted name is not enough: loading still fails when the file behind it can't be opened.
  Services missing("/nonexistent/libqzolefio.so");
  EXPECT_EQ(
      missing.record()->loadLibrary(missing.record(), "qzolefio.dll", &handle),
      0);
}

TEST(CallbackTest, RegistersFontsFromOneAndCopiesTheHandlers) {
  DocumentCallbacks callbacks;
  uint8_t logfont[MSW_LOGFONT_BYTES] = {};
  // Copies five bytes without a NUL; the zeroed record supplies it.
  std::memcpy(logfont + MSW_LOGFONT_FACE_OFFSET, "Arial", 5);
  EXPECT_EQ(DocumentCallbacks::callback(callbacks.cookie(), MSW_CALLBACK_FONT,
                                        logfont),
            1);
  // A face name without its NUL stops at 31 bytes.
  std::memset(logfont + MSW_LOGFONT_FACE_OFFSET, 'x', MSW_LOGFONT_FACE_BYTES);
  // The callback answers with a font's number, from 1, while font() takes an index from 0, so
  // number 2 is font(1).
  EXPECT_EQ(DocumentCallbacks::callback(callbacks.cookie(), MSW_CALLBACK_FONT,
                                        logfont),
            2);
  ASSERT_NE(callbacks.font(0), nullptr);
  EXPECT_EQ(*callbacks.font(0), "Arial");
  EXPECT_EQ(*callbacks.font(1), std::string(31, 'x'));
  EXPECT_EQ(callbacks.font(-1), nullptr);  // TK_FONT of an unknown font
  EXPECT_EQ(callbacks.font(2), nullptr);

  ObjectStreamHandlers h{};
  h.word0 = 3;
  DocumentCallbacks::callback(callbacks.cookie(), MSW_CALLBACK_OBJECT_HANDLERS,
                              &h);
  h.word0 = 99;  // the record lives only for the call
  ASSERT_TRUE(callbacks.haveHandlers());
  EXPECT_EQ(callbacks.handlers().word0, 3u);
}

TEST(CodePageTest, BuildsSingleByteTablesAndRefusesOthers) {
  const CodePage& w = CodePage::windows1252();
  EXPECT_EQ(w.utf8(0x93), "\u201C");
  EXPECT_EQ(w.utf8(0x80), "\u20AC");
  EXPECT_EQ(w.utf8(0x81), "\uFFFD");  // undefined there
  EXPECT_EQ(w.utf8('A'), "A");
  // A second code page shows that the table really depends on the name: 0x82 is an accented e in
  // CP850, but a low quotation mark in Windows-1252.
  CodePage dos;
  std::string error;
  ASSERT_TRUE(dos.build("CP850", &error)) << error;
  EXPECT_EQ(dos.utf8(0x82), "\u00E9");
  // The first two are real encodings, but not ones with a single byte per character, so a table of
  // 256 entries can't hold them.
  for (const char* name : {"UTF-8", "UTF-16", "NO-SUCH-CODE-PAGE"}) {
    CodePage cp;
    EXPECT_FALSE(cp.build(name, &error)) << name;
  }
}

TEST(DateTest, FixedDateEpochAndRefusals) {
  std::string date, error;
  ASSERT_TRUE(conversionDate("2024-02-29", date, &error));
  EXPECT_EQ(date, "2024-02-29");
  // In turn: a 29 February outside a leap year, a month 13, a two-digit year, and a short day with
  // a stray letter after it.
  for (const char* bad :
       {"2023-02-29", "2024-13-01", "24-01-01", "2024-1-1x"}) {
    EXPECT_FALSE(conversionDate(bad, date, &error)) << bad;
  }
  // An empty date argument falls back to this variable. The value is exactly 11016 days of 86400
  // seconds, so reading it in a time zone west of UTC would give the 28th.
  setenv("SOURCE_DATE_EPOCH", "951782400", 1);  // 2000-02-29 00:00 UTC
  ASSERT_TRUE(conversionDate("", date, &error));
  EXPECT_EQ(date, "2000-02-29");
  // A value that isn't a number is an error and is not quietly replaced by the current date.
  setenv("SOURCE_DATE_EPOCH", "soon", 1);
  EXPECT_FALSE(conversionDate("", date, &error));
  // The environment belongs to the whole process, so a value left set would reach later tests.
  unsetenv("SOURCE_DATE_EPOCH");
}

TEST(ImageTest, RecognisesTheImagesABrowserShows) {
  struct Case {
    std::vector<uint8_t> data;
    std::string mime;
  };
  std::vector<uint8_t> bmp(40, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // Byte 10 starts the BMP header's offset to the pixels. 26 lies inside the 40 bytes; the 200 set
  // below does not, and that image gets no type.
  bmp[10] = 26;
  std::vector<uint8_t> badBmp = bmp;
  badBmp[10] = 200;  // pixels past the end
  const Case cases[] = {
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "image/png"},
      {{0xFF, 0xD8, 0xFF, 0xE0}, "image/jpeg"},
      {{'G', 'I', 'F', '8', '9', 'a'}, "image/gif"},
      {bmp, "image/bmp"},
      {badBmp, ""},
      {{'<', 's', 'v', 'g'}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(imageMimeType(c.data), c.mime);
}

TEST(AtomicFileTest, AppearsWholeOrNotAtAll) {
  namespace fs = std::filesystem;
  // The process number keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() /
                 ("msw_atomic_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string target = (dir / "out.txt").string();
  // Counts every regular file, so a temporary file left beside the target is noticed as well as
  // the target itself.
  auto entries = [&] {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  };
  {
    AtomicFile file;
    ASSERT_TRUE(file.open(target, nullptr));
    file.write("partial", 7);
    EXPECT_FALSE(fs::exists(target));
    file.abort();
  }
  EXPECT_EQ(entries(), 0u);
  {
    AtomicFile file;
    ASSERT_TRUE(file.open(target, nullptr));
    file.write("partial", 7);
    // Called while the file is still open, so the destructor that runs at the end of this block
    // must cope with a file already removed.
    removePendingFiles();  // what an interrupt does
    EXPECT_EQ(entries(), 0u);
  }
  ASSERT_TRUE(writeFileAtomically(target, "whole", 5, nullptr));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "whole");
  EXPECT_EQ(entries(), 1u);
  // The caller's word that the target is there only picks the way in:
  // right or wrong, the new bytes end up under the name, alone.
  for (bool there : {false, true}) {
    for (bool replacing : {false, true}) {
      SCOPED_TRACE(std::to_string(there) + std::to_string(replacing));
      // The previous round left the target behind; removing it makes each of the four combinations
      // start from a known state.
      fs::remove(target);
      if (there) {
        ASSERT_TRUE(writeFileAtomically(target, "old", 3, nullptr));
      }
      AtomicFile file;
      ASSERT_TRUE(file.open(target, nullptr, replacing));
      ASSERT_TRUE(file.write("new", 3));
      ASSERT_TRUE(file.commit(nullptr));
      std::ifstream now(target);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)), {}), "new");
      EXPECT_EQ(entries(), 1u);
    }
  }
  fs::remove_all(dir);
}

// A folder of files comes in whole: renamed in when its place is free,
// its files moved into a folder that is there already, and removed with
// its files by what an interrupt does; with an output, both or neither.
TEST(AtomicFileTest, FoldersAppearWholeOrNotAtAll) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() /
                 ("msw_atomic_folder_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto names = [](const fs::path& where) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(where, ec), end; !ec && it != end;
         it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string target = (dir / "objects").string();
  {
    AtomicFolder folder;
    ASSERT_TRUE(folder.open(target, nullptr));
    ASSERT_TRUE(writeFileAtomically(folder.path() + "/a.bin", "a", 1, nullptr));
    ASSERT_TRUE(writeFileAtomically(folder.path() + "/b.bin", "b", 1, nullptr));
    removePendingFiles();  // what an interrupt does
    EXPECT_EQ(names(dir), std::vector<std::string>{});
  }
  for (int round = 0; round < 2; ++round) {
    AtomicFolder folder;
    ASSERT_TRUE(folder.open(target, nullptr));
    ASSERT_TRUE(writeFileAtomically(folder.path() + "/a.bin", "a", 1, nullptr));
    EXPECT_EQ(fs::exists(dir / "objects"), round != 0);
    ASSERT_TRUE(folder.commit(nullptr));
  }
  ASSERT_TRUE(writeFileAtomically(target + "/mine.txt", "kept", 4, nullptr));
  {
    AtomicFile file;
    AtomicFolder folder;
    ASSERT_TRUE(file.open((dir / "out.txt").string(), nullptr));
    ASSERT_TRUE(file.write("out", 3));
    ASSERT_TRUE(folder.open(target, nullptr));
    ASSERT_TRUE(writeFileAtomically(folder.path() + "/c.bin", "c", 1, nullptr));
    EXPECT_EQ(names(dir),
              (std::vector<std::string>{
                  folder.path().substr(dir.string().size() + 1), "objects"}));
    ASSERT_TRUE(commitWithFolder(file, folder, nullptr));
  }
  EXPECT_EQ(names(dir), (std::vector<std::string>{"objects", "out.txt"}));
  EXPECT_EQ(names(dir / "objects"),
            (std::vector<std::string>{"a.bin", "c.bin", "mine.txt"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace msw::host
