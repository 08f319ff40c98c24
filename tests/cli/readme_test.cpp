// The README's recipes, taken from the README itself so that they cannot
// drift: the Archivematica normalisation commands run as written with the
// placeholders filled in, and the manifest-reading script runs on a real
// manifest.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli_harness.h"
#include "fixtures.h"

namespace msw::test {
namespace {

// The fenced blocks of the README section that begins with `heading`.
std::vector<std::string> blocksOf(const std::string& heading) {
  const std::string readme = readFile(sourceDir() / "README.md");
  std::vector<std::string> blocks;
  size_t at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return blocks;
  const size_t end = readme.find("\n### ", at + 1);
  const std::string section = readme.substr(at, end - at);
  for (size_t open = section.find("```"); open != std::string::npos;) {
    size_t body = section.find('\n', open) + 1;
    size_t close = section.find("\n```", body);
    if (close == std::string::npos) break;
    blocks.push_back(section.substr(body, close - body + 1));
    open = section.find("```", close + 4);
  }
  return blocks;
}

std::string replaceAll(std::string text, const std::string& from,
                       const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

int shell(const std::string& command, std::string& out) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    out.append(chunk, n);
  }
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mswconv as the installed command of the recipes.
std::string withMswconvOnPath() {
  return "PATH=" + quote(std::string(MSW_BINARY_DIR) + "/bin") + ":\"$PATH\" ";
}

TEST(ReadmeTest, ArchivematicaRecipes) {
  Scratch s("archivematica");
  std::vector<std::string> blocks = blocksOf("### Archivematica");
  ASSERT_EQ(blocks.size(), 3u) << "the section's three commands";
  // As Archivematica fills them in: a path with spaces, an output directory
  // ending in a slash, a prefix and a postfix.
  fs::create_directories(s / "transfer objects");
  fs::create_directories(s / "normalized");
  fs::copy_file(examplesDir() / "letter.wps",
                s / "transfer objects/Letter to Ann.wps");
  const std::map<std::string, std::string> filled = {
      {"%fileFullName%", (s / "transfer objects/Letter to Ann.wps").string()},
      {"%outputDirectory%", (s / "normalized").string() + "/"},
      {"%prefix%", ""},
      {"%fileName%", "Letter to Ann"},
      {"%postfix%", "-6a3c1a6e-0cb0-4bd2-a8f1-5b2d6d62f1c9"},
  };
  const char* extensions[] = {".odt", ".docx", ".pdf"};
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string command = blocks[i];
    SCOPED_TRACE(command);
    // One command line each, run as written.
    ASSERT_EQ(command.find('\n'), command.size() - 1);
    command.pop_back();
    ASSERT_EQ(command.rfind("mswconv ", 0), 0u);
    for (const char* placeholder : {"%fileFullName%", "%outputDirectory%",
                                    "%prefix%", "%fileName%", "%postfix%"}) {
      EXPECT_NE(command.find(placeholder), std::string::npos) << placeholder;
    }
    for (const auto& [placeholder, value] : filled) {
      command = replaceAll(command, placeholder, value);
    }
    std::string out;
    const int status = shell("cd " + quote(s.dir().string()) + " && " +
                                 withMswconvOnPath() + command,
                             out);
#ifndef MSW_HAVE_PDF
    if (std::string(extensions[i]) == ".pdf") {
      // Only a package built with PDF has it.
      EXPECT_EQ(status, 2) << out;
      EXPECT_NE(out.find("PDF output is not in this build"), std::string::npos)
          << out;
      continue;
    }
#endif
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
    const fs::path made =
        s / "normalized" /
        ("Letter to Ann-6a3c1a6e-0cb0-4bd2-a8f1-5b2d6d62f1c9" +
         std::string(extensions[i]));
    ASSERT_TRUE(fs::exists(made)) << made;
    // The same bytes as the converter gives by itself.
    RunResult direct =
        s.run("-q -t " + std::string(extensions[i] + 1) + " -o direct" +
              extensions[i] + " " +
              quote((s / "transfer objects/Letter to Ann.wps").string()));
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_TRUE(readFile(made) ==
                readFile(s / ("direct" + std::string(extensions[i]))));
  }
  // A file that is not a document fails the normalisation, with a reason.
  writeFile(s / "notes.wps", std::string("plain text\n"));
  std::string command = replaceAll(
      replaceAll(
          replaceAll(
              replaceAll(
                  replaceAll(blocks[0].substr(0, blocks[0].size() - 1),
                             "%fileFullName%", (s / "notes.wps").string()),
                  "%outputDirectory%", (s / "normalized").string() + "/"),
              "%prefix%", ""),
          "%fileName%", "notes"),
      "%postfix%", "");
  std::string out;
  EXPECT_EQ(shell(withMswconvOnPath() + command, out), 1);
  EXPECT_NE(out.find("not a compound file"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(s / "normalized/notes.odt"));
}

// The worked archive run's checking script reads a manifest of this
// version, run line and all.
TEST(ReadmeTest, TheManifestCheckingScriptReadsAManifest) {
  Scratch s("readme_check");
  std::vector<std::string> blocks = blocksOf("### Trees and manifests");
  std::string script;
  for (const std::string& b : blocks) {
    size_t open = b.find("<<'CHECK'\n");
    size_t close = b.find("\nCHECK\n");
    if (open != std::string::npos && close != std::string::npos) {
      script = b.substr(open + 10, close - open - 9);
    }
  }
  ASSERT_NE(script, "") << "no checking script in the README";
  writeFile(s / "check.py", script);
  fs::create_directories(s / "archive/1998");
  fs::copy_file(examplesDir() / "letter.wps", s / "archive/1998/a.wps");
  fs::copy_file(examplesDir() / "picture.wps", s / "archive/p.wps");
  writeFile(s / "archive/notes.txt", std::string("text\n"));
  RunResult r = s.run(
      "-r -t odt --date 2024-03-05 --extract-objects objects -o "
      "converted --manifest converted.jsonl archive");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out;
  EXPECT_EQ(shell("cd " + quote(s.dir().string()) +
                      " && python3 check.py converted.jsonl",
                  out),
            0)
      << out;
  // The one input not converted, and the run.
  EXPECT_NE(out.find("1 skipped b'archive/notes.txt'"), std::string::npos)
      << out;
  EXPECT_NE(out.find("run urn:uuid:"), std::string::npos) << out;
}

}  // namespace
}  // namespace msw::test
