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

// The reason --info gives for a damaged file is the one its conversion
// gives: both come from one look at the container. Every 100-byte stretch
// of letter-works3.wps inverted in turn, its directory (bytes 1,200 to
// 1,299) among them.
TEST(LossesTest, InfoAndConversionGiveTheSameReason) {
  Scratch s("losses_agree");
  const std::string letter = readFile(examplesDir() / "letter-works3.wps");
  int damaged = 0;
  for (size_t at = 0; at < letter.size(); at += 100) {
    SCOPED_TRACE(at);
    std::string bytes = letter;
    for (size_t i = at; i < at + 100 && i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(~bytes[i]);
    }
    fs::path copy = s / "inverted.wps";
    writeFile(copy, bytes);
    RunResult info = s.run("--info inverted.wps");
    RunResult conversion = s.run("-q inverted.wps");
    if (conversion.status == 0) {
      EXPECT_NE(info.out.find("\"reason\":null"), std::string::npos)
          << info.out;
      continue;
    }
    ++damaged;
    const std::string prefix = "mswconv: inverted.wps: ";
    ASSERT_EQ(conversion.err.rfind(prefix, 0), 0u) << conversion.err;
    std::string reason = conversion.err.substr(prefix.size());
    reason.erase(reason.find('\n'));
    std::string quoted;
    for (char c : reason) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    EXPECT_NE(info.out.find("\"reason\":\"" + quoted + "\""), std::string::npos)
        << info.out << "\n"
        << reason;
    if (at == 1500) {
      // Its "MN0" entry is damaged, not missing: no later Works version.
      EXPECT_NE(info.out.find("\"kind\":\"damaged\""), std::string::npos)
          << info.out;
    }
  }
  EXPECT_GT(damaged, 0);
}

}  // namespace
}  // namespace msw::test
