// The office-client harness on packages it makes itself (never from a Works
// file): it must read what they hold, see both pages through the suite, and
// report the faults it exists to catch. The same parts zipped by our ZIP
// writer must satisfy the clients just as well.
#include "office_check.h"

#include <sstream>

#include "host/writers/zip_writer.h"

namespace msw::test {
namespace {

TEST(OfficeCheckTest, HarnessReadsAndFaultsHandMadePackages) {
  MSW_OFFICE_CHECK(std::string("selftest"));
}

// The parts in DIR/ORDER zipped as the office writers will: the ODF
// mimetype stored first, the body part streamed in small pieces, the rest
// deflated whole.
std::string zipParts(const fs::path& dir) {
  host::StringOutput out;
  host::ZipWriter zip(out);
  std::istringstream order(readFile(dir / "ORDER"));
  std::string name;
  while (std::getline(order, name)) {
    std::string data = readFile(dir / name);
    if (name == "mimetype") {
      EXPECT_TRUE(zip.addEntry(name, data, host::ZipMethod::stored));
    } else if (name == "content.xml" || name == "word/document.xml") {
      EXPECT_TRUE(zip.beginEntry(name));
      for (size_t at = 0; at < data.size(); at += 7) {
        EXPECT_TRUE(zip.write(std::string_view(data).substr(at, 7)));
      }
      EXPECT_TRUE(zip.endEntry());
    } else {
      EXPECT_TRUE(zip.addEntry(name, data));
    }
  }
  EXPECT_TRUE(zip.finish()) << zip.error();
  return out.text;
}

TEST(OfficeCheckTest, ZipWriterPackagesOpenInTheClients) {
  Scratch s("office_zip");
  OfficeCheckResult sample = officeCheck("sample " + quote(s.dir().string()));
  ASSERT_EQ(sample.status, 0) << sample.out;
  for (const char* kind : {"odt", "docx"}) {
    SCOPED_TRACE(kind);
    fs::path package = s / (std::string("package.") + kind);
    writeFile(package, zipParts(s / kind));
    MSW_OFFICE_CHECK("check " + quote(package.string()) + " --expect @" +
                     quote((s / "expect.json").string()) +
                     " --every-page 'Harness head {page}'"
                     " --every-page 'Harness foot' --page-count 2");
  }
}

}  // namespace
}  // namespace msw::test
