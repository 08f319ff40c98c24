// DOCX packages of the examples and of composed documents, read back by
// the office clients.
#include <gtest/gtest.h>

#include "cli_harness.h"
#include "fixtures.h"
#include "host/document_driver.h"
#include "host/package_renderers.h"
#include "host/plugin_loader.h"
#include "mswreader/abi.h"
#include "office_check.h"

namespace msw::test {
namespace {

const host::ReaderPlugin& plugin() {
  static host::ReaderPlugin* p = [] {
    ReaderEntryTable table{};
    mswGetReaderInterface(&table);
    auto* loaded = new host::ReaderPlugin;
    loaded->useTable(table, std::string(MSW_BINARY_DIR) + "/bin/" +
                                host::containerLibraryName());
    return loaded;
  }();
  return *p;
}

// The package of a document, converted in-process as mswconv -t docx does.
std::string docxOf(const host::DocumentSource& source,
                   const std::string& date = "2000-01-02") {
  host::RenderOptions options;
  options.date = date;
  host::StringOutput out;
  auto renderer = host::makeDocxRenderer(options, out);
  host::DriverOptions driver;
  driver.readObjects = true;
  host::DriverResult r =
      host::convertDocument(plugin(), source, *renderer, driver);
  EXPECT_TRUE(r.ok()) << r.message;
  renderer->flush();
  EXPECT_TRUE(renderer->outputOk());
  return out.text;
}

std::string docxOfExample(const std::string& name) {
  host::DocumentSource source;
  source.path = (examplesDir() / name).string();
  return docxOf(source);
}

TEST(DocxTest, Dump) {
  for (const char* name : {"letter.wps", "letter-works3.wps", "picture.wps"}) {
    writeFile(fs::path("/tmp/docxw") / (std::string(name) + ".docx"),
              docxOfExample(name));
  }
}

}  // namespace
}  // namespace msw::test
