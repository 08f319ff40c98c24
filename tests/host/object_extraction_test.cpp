// --extract-objects on its own: what is written where, what is passed over
// with a warning, and what fails the conversion.
#include "host/archive/object_extraction.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace msw::test {
namespace {

namespace fs = std::filesystem;

// Drives host::ObjectExtraction with small hand-made objects and checks the three places a result
// can show: the bytes written or handed to a saver, the warnings, and the error text. The fixture
// gives each test an empty directory and shared warnings and error strings, which gather messages
// across calls. An object made here with a negative number gets a name that is not a number, which
// is how the unusual-name path is reached.
host::ObjectData object(long number, std::vector<uint8_t> data = {1, 2, 3}) {
  host::ObjectData o;
  o.name = number < 0 ? "x1" : std::to_string(number);
  o.number = number;
  o.read = true;
  o.data = std::move(data);
  return o;
}

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ObjectExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side out of each other's
    // files. Clearing the directory first removes what a crashed run may have left.
    dir_ = fs::temp_directory_path() /
           ("msw_extraction_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    source_.path = (dir_ / "doc.wps").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  host::DocumentSource source_;
  // Left empty, this std::function means the objects go to the file system; a test assigns it to
  // take them itself.
  host::SaveObject save_;
  std::vector<std::string> warnings_;
  std::string error_;
};

// The directory is made with the first object; a number said again, a name
// that is not a number and the document's own path are passed over.
TEST_F(ObjectExtractionTest, WritesEachNumberOnceAndNeverOverTheDocument) {
  const std::string out = (dir_ / "parts").string();
  host::ObjectExtraction extraction(out, source_, save_);
  host::ObjectData first = object(3, {7, 8});
  ASSERT_TRUE(extraction.extract(first, warnings_, error_));
  EXPECT_EQ(first.extractedPath, (dir_ / "parts" / "object-3.bin").string());
  EXPECT_EQ(readBytes(first.extractedPath), (std::vector<uint8_t>{7, 8}));

  host::ObjectData again = object(3, {9});
  host::ObjectData unusual = object(-1);
  // Being passed over is not a failure: extract still returns true, and the empty extractedPath is
  // what tells the caller that nothing was written.
  for (host::ObjectData* o : {&again, &unusual}) {
    EXPECT_TRUE(extraction.extract(*o, warnings_, error_));
    EXPECT_EQ(o->extractedPath, "");
  }
  EXPECT_EQ(readBytes(first.extractedPath), (std::vector<uint8_t>{7, 8}));

  // Extracting into the document's own folder, to its own name.
  host::DocumentSource self;
  self.path = (dir_ / "object-5.bin").string();
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // extraction runs.
  std::ofstream(self.path) << "document";
  host::ObjectExtraction beside(dir_.string(), self, save_);
  host::ObjectData five = object(5);
  EXPECT_TRUE(beside.extract(five, warnings_, error_));
  EXPECT_EQ(readBytes(self.path),
            (std::vector<uint8_t>{'d', 'o', 'c', 'u', 'm', 'e', 'n', 't'}));

  EXPECT_EQ(error_, "");
  // The list is compared whole and in order, across both extraction objects, so it also proves
  // that writing object 3 the first time gave no warning.
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "object 3 named twice: only the first is extracted",
                           "object with an unusual name not extracted",
                           "object 5 not extracted: " + self.path +
                               " is the document itself"}));
}

// A caller that keeps the objects gets them in place of the file system.
TEST_F(ObjectExtractionTest, ASaverTakesTheObjectsInsteadOfTheDisk) {
  std::vector<std::string> saved;
  save_ = [&saved](const std::string& path, std::span<const uint8_t> data,
                   std::string*) {
    saved.push_back(path + " " + std::to_string(data.size()));
    return true;
  };
  const std::string out = (dir_ / "kept").string();
  host::ObjectExtraction extraction(out, source_, save_);
  host::ObjectData o = object(0);
  ASSERT_TRUE(extraction.extract(o, warnings_, error_));
  const std::string path = (dir_ / "kept" / "object-0.bin").string();
  EXPECT_EQ(saved, (std::vector<std::string>{path + " 3"}));
  EXPECT_EQ(o.extractedPath, path);
  // The saver replaces the directory step too, not just the writing of the file.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ObjectExtractionTest, AnObjectThatCannotBeKeptFailsWithTheReason) {
  // A regular file stands where a parent directory would be needed, so creating "file/sub" fails
  // even for a privileged user.
  std::ofstream(dir_ / "file") << "x";
  const std::string blocked = (dir_ / "file" / "sub").string();
  host::SaveObject refusing = [](const std::string&, std::span<const uint8_t>,
                                 std::string* error) {
    *error = "no room for object-0.bin";
    return false;
  };
  struct Case {
    const char* name;
    std::string directory;
    host::SaveObject save;
    std::string errorStart;
  };
  const host::SaveObject none;
  const Case cases[] = {
      {"saver refuses", dir_.string(), refusing, "no room for object-0.bin"},
      {"directory blocked by a file", blocked, none,
       "cannot create " + blocked + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ObjectExtraction extraction(c.directory, source_, c.save);
    host::ObjectData o = object(0);
    std::string error;
    EXPECT_FALSE(extraction.extract(o, warnings_, error));
    // Searching backwards from position 0 makes this a prefix test. The blocked case needs that,
    // since the system's own wording follows the colon.
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
    // The reason is given twice, to the caller and on the object, and both must agree.
    EXPECT_EQ(o.error, error);
    EXPECT_EQ(o.extractedPath, "");
  }
  EXPECT_TRUE(warnings_.empty());
}

}  // namespace
}  // namespace msw::test
