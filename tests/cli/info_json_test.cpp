// mswconv --info and -t json as a pipeline uses them: one line per input in
// input order, exit statuses, file names that are not UTF-8, and every line
// and document checked by Python's json module.
#include <gtest/gtest.h>

#include <sstream>

#include "cli_harness.h"
#include "fixtures.h"
#include "support/compound_file.h"

namespace msw::test {
namespace {

// The tests run mswconv in a scratch directory and look at its exit status, standard output and
// standard error. For the deeper checks they write the captured output to files there and pass
// those to expectPythonAccepts, with a mode word (lines, info or document) in front. kDate ends in
// a space because it is joined straight onto the arguments that follow.
const std::string kDate = "--date 2001-02-03 ";

std::string checker() {
  return quote((sourceDir() / "tests" / "host" / "check_json.py").string());
}

// The checker's complaints are the failure message. It runs where mswconv
// ran, since the paths in the JSON are as mswconv was given them.
void expectPythonAccepts(const Scratch& s, const std::string& args) {
  std::string out;
  // Standard error is merged into the pipe, so a Python traceback ends up in the failure message
  // too.
  std::string command = "cd " + quote(s.dir().string()) + " && python3 " +
                        checker() + " " + args + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // A fatal assertion returns from this helper alone; the calling test carries on after it.
  ASSERT_NE(pipe, nullptr);
  char chunk[4096];
  size_t n = 0;
  // Reads to end of file before pclose, so a checker with a long report is not cut off by a closed
  // pipe.
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    out.append(chunk, n);
  }
  // pclose gives the raw wait status, which is 0 only for a normal exit with status 0; a checker
  // killed by a signal fails here as well.
  EXPECT_EQ(::pclose(pipe), 0) << out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty element: "a\nb\n" and "a\nb" both give two lines.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(InfoTest, OneLinePerInputInInputOrderAndNothingConverted) {
  Scratch s("info_order");
  writeFile(s / "notes.wps", std::string("plain text\n"));
  writeFile(s / "a.wps", simpleDocument("hello"));
  RunResult r = s.run(
      kDate + "--info a.wps notes.wps " +
          quote((examplesDir() / "letter-works3.wps").string()) + " - a.wps",
      (examplesDir() / "letter.wps").string());
  EXPECT_EQ(r.status, 0) << r.err;  // not being Works is no failure
  EXPECT_EQ(r.err, "");
  std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 5u) << r.out;
  const char* kinds[] = {"works4", "not-compound", "works3", "works4",
                         "works4"};
  const char* paths[] = {"a.wps", "notes.wps", "letter-works3.wps", "-",
                         "a.wps"};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NE(got[i].find(std::string("\"kind\":\"") + kinds[i] + "\""),
              std::string::npos)
        << got[i];
    // The Works 3 example is given by its full path, so only the end of the path value is matched,
    // together with the key that must follow it.
    EXPECT_NE(got[i].find(std::string(paths[i]) + "\",\"size\""),
              std::string::npos)
        << got[i];
  }
  // a.wps is named twice, and the repeat must give its own identical line instead of being merged.
  EXPECT_EQ(got[0], got[4]);
  // Must come before info.jsonl is written, which would add a third file to the listing.
  EXPECT_EQ(s.files(), (std::vector<std::string>{"a.wps", "notes.wps"}));
  writeFile(s / "info.jsonl", r.out);
  expectPythonAccepts(s, "lines " + quote((s / "info.jsonl").string()));
}

// The registry's identifiers: the examples by their magic, a later
// version by its "CompObj" class; a compound file that names another class,
// or none, gets no record.
TEST(InfoTest, FormatRecordsNameTheRegistryIdentifiers) {
  Scratch s("info_format");
  writeFile(s / "later.wps", laterWorksFile());
  writeFile(s / "other.wps", laterWorksFile("Some Other Class"));
  writeFile(s / "bare.wps",
            cfb::writeCompoundFile({{"CONTENTS", std::vector<uint8_t>(80)}}));
  const std::string letter4 = quote((examplesDir() / "letter.wps").string());
  const std::string letter3 =
      quote((examplesDir() / "letter-works3.wps").string());
  RunResult r = s.run(kDate + "--info " + letter4 + " " + letter3 +
                      " later.wps other.wps bare.wps");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 5u) << r.out;
  const std::string registry =
      ",\"mediaType\":\"application/vnd.ms-works\",\"registry\":\"PRONOM\","
      "\"registryRelease\":\"DROID signature file v116 (November 2023)\"}";
  struct Case {
    const char* kind;
    const char* facts;  // what the line says of kind, media type and format
  };
  const std::string works4 =
      "\"format\":{\"puid\":\"fmt/233\",\"version\":\"4.0\","
      "\"name\":\"Works 4.0 word-processor document\"" +
      registry;
  const std::string works3 =
      "\"format\":{\"puid\":\"fmt/233\",\"version\":\"3.0\","
      "\"name\":\"Works 3.0 word-processor document\"" +
      registry;
  const std::string later =
      "\"kind\":\"works-later\",\"variant\":null,"
      "\"reason\":\"not read by this program\","
      "\"mediaType\":\"application/x-ole-storage\","
      "\"codePage\":\"WINDOWS-1252\",\"format\":{\"puid\":\"fmt/"
      "258\",\"version\":null,"
      "\"name\":\"Works 5 or later word-processor document\"" +
      registry;
  const std::string none = "\"format\":null";
  const std::string* expected[] = {&works4, &works3, &later, &none, &none};
  const char* kinds[] = {"works4", "works3", "works-later", "compound-file",
                         "compound-file"};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i]);
    EXPECT_NE(got[i].find(*expected[i]), std::string::npos);
    EXPECT_NE(got[i].find(std::string("\"kind\":\"") + kinds[i] + "\""),
              std::string::npos);
  }
  // A later version is still refused when converted, with its reason.
  RunResult c = s.run("later.wps");
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("no \"MN0\" stream"), std::string::npos) << c.err;
  writeFile(s / "info.jsonl", r.out);
  expectPythonAccepts(s, "lines " + quote((s / "info.jsonl").string()));
}

TEST(InfoTest, UnreadableInputsFailAndUsageErrors) {
  Scratch s("info_errors");
  writeFile(s / "a.wps", simpleDocument("hello"));
  RunResult r = s.run("--info missing.wps a.wps");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.wps: cannot read the file"), std::string::npos)
      << r.err;
  // The missing file still gets its line, and the input after it is still reported.
  ASSERT_EQ(lines(r.out).size(), 2u);
  EXPECT_NE(r.out.find("\"kind\":\"unreadable\""), std::string::npos);
  for (const char* args : {"--info -o out.txt a.wps",
                           "--info --extract-objects objs a.wps", "--info"}) {
    SCOPED_TRACE(args);
    RunResult u = s.run(args);
    EXPECT_EQ(u.status, 2) << u.err;
    EXPECT_EQ(u.out, "");
  }
  // Neither out.txt nor objs may have been created by the rejected commands.
  EXPECT_EQ(s.files(), (std::vector<std::string>{"a.wps"}));
}

// The checker opens the file the line names, so the escaped name must lead
// back to the very bytes on disk.
TEST(InfoTest, FileNamesThatAreNotUtf8RoundTrip) {
  Scratch s("info_names");
  // E9 before a space and FF are not valid UTF-8, while C3 A9 is a valid two-byte character, so
  // one name covers both cases.
  const std::string name = "caf\xE9 \xFF\xC3\xA9.wps";
  writeFile(s / name, readFile(examplesDir() / "letter.wps"));
  RunResult info = s.run(kDate + "--info " + quote(name));
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"path\":\"caf\\udce9 \\udcff\xC3\xA9.wps\""),
            std::string::npos)
      << info.out;
  RunResult text = s.run(kDate + quote(name));
  RunResult doc = s.run(kDate + "-t json " + quote(name));
  ASSERT_EQ(doc.status, 0) << doc.err;
  writeFile(s / "info.jsonl", info.out);
  writeFile(s / "text.txt", text.out);
  writeFile(s / "doc.json", doc.out);
  expectPythonAccepts(s, "info " + quote((s / "info.jsonl").string()) + " " +
                             quote((s / "text.txt").string()) + " " +
                             quote((s / "doc.json").string()));
}

TEST(JsonTest, ExamplesAsJsonMatchTheirTextAndInfo) {
  Scratch s("json_examples");
  for (const char* name : {"letter.wps", "letter-works3.wps", "picture.wps"}) {
    SCOPED_TRACE(name);
    std::string input = quote((examplesDir() / name).string());
    // For letter.wps the stem is "letter", which names the object directory and the .json, .txt
    // and .jsonl files, keeping the three examples apart.
    std::string stem = fs::path(name).stem().string();
    RunResult doc =
        s.run(kDate + "-t json --extract-objects " + stem + " " + input);
    ASSERT_EQ(doc.status, 0) << doc.err;
    RunResult text = s.run(kDate + input);
    RunResult info = s.run(kDate + "--info " + input);
    ASSERT_EQ(info.status, 0) << info.err;
    writeFile(s / (stem + ".json"), doc.out);
    writeFile(s / (stem + ".txt"), text.out);
    writeFile(s / (stem + ".jsonl"), info.out);
    expectPythonAccepts(s, "document " +
                               quote((s / (stem + ".json")).string()) + " " +
                               quote((s / (stem + ".txt")).string()));
    expectPythonAccepts(s, "info " + quote((s / (stem + ".jsonl")).string()) +
                               " " + quote((s / (stem + ".txt")).string()) +
                               " " + quote((s / (stem + ".json")).string()));
  }
  // -o picks the format from the extension, as for the others.
  RunResult r = s.run(kDate + "-o out.json " +
                      quote((examplesDir() / "letter.wps").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  // letter.json is left from the loop's first pass, which also used --extract-objects, so that
  // option must not change this document's JSON.
  EXPECT_EQ(readFile(s / "out.json"), readFile(s / "letter.json"));
}

}  // namespace
}  // namespace msw::test
