// Whatever a conversion does not carry over is said: a lost object makes the
// result partial, in every format that carries objects.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_harness.h"

namespace msw::test {
namespace {

// picture.wps cut at 10,000 bytes: its picture's stream no longer opens.
fs::path cutPicture(const Scratch& s) {
  std::string bytes = readFile(examplesDir() / "picture.wps");
  fs::path cut = s / "picture-cut.wps";
  writeFile(cut, bytes.substr(0, 10000));
  return cut;
}

TEST(LossesTest, AnObjectThatCannotBeReadMakesTheResultPartial) {
  Scratch s("losses_object");
  const fs::path cut = cutPicture(s);
  const std::string loss = "object 0 could not be read: it cannot be opened";
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"-t html -o out.html", 3},
      {"-t odt -o out.odt", 3},
      {"-t docx -o out.docx", 3},
      {"-t json -o out.json", 3},
      {"-t text --extract-objects objects -o out.txt", 3},
      {"-t markdown --extract-objects objects -o out.md", 3},
      // Text carries no objects: nothing of it is lost.
      {"-t text -o out.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = s.run(c.args + " --manifest m.jsonl " + quote(cut.string()));
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string manifest = readFile(s / "m.jsonl");
    if (c.status == 3) {
      EXPECT_NE(r.err.find("warning: converted in part: " + loss),
                std::string::npos)
          << r.err;
      EXPECT_NE(manifest.find("\"status\":\"partial\",\"reason\":\"" + loss),
                std::string::npos)
          << manifest;
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(manifest.find("\"status\":\"converted\""), std::string::npos)
          << manifest;
    }
    // Said even when quiet.
    r = s.run("-q " + c.args + " " + quote(cut.string()));
    EXPECT_EQ(r.err.find(loss) != std::string::npos, c.status == 3) << r.err;
  }
  // The whole picture is no loss.
  RunResult r = s.run("-t odt -o whole.odt " +
                      quote((examplesDir() / "picture.wps").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace msw::test
