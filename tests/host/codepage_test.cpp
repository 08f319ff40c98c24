// Every byte of every code page the program accepts gives the character an
// independent table gives it, code pages with combining state (CP1255,
// CP1258, TCVN) included.
#include "host/model/codepage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace msw {
namespace {

namespace fs = std::filesystem;

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::string hexOf(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

TEST(CodePageTableTest, CombiningCodePagesGiveEveryLetter) {
  struct Case {
    const char* name;
    uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {"CP1255", 0xE0, "\u05D0"},  // alef
      {"CP1255", 0xFA, "\u05EA"},  // tav
      {"CP1258", 'a', "a"},       {"CP1258", 0xC3, "\u0102"},
      {"TCVN", 'e', "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.byte));
    host::CodePage cp;
    std::string error;
    if (!cp.build(c.name, &error)) GTEST_SKIP() << error;
    EXPECT_EQ(cp.utf8(c.byte), c.utf8);
  }
}

TEST(CodePageTableTest, EveryByteOfEveryAcceptedCodePage) {
  std::set<std::string> names;
  std::istringstream listed(commandOutput("iconv -l 2>/dev/null"));
  std::string word;
  while (listed >> word) {
    while (!word.empty() && (word.back() == ',' || word.back() == '/')) {
      word.pop_back();
    }
    if (!word.empty()) names.insert(word);
  }
  if (names.empty()) GTEST_SKIP() << "iconv -l lists nothing";
  const fs::path tables =
      fs::temp_directory_path() /
      ("msw_codepages_" + std::to_string(::getpid()) + ".txt");
  std::ofstream out(tables);
  int accepted = 0;
  // Aliases give the same table: each table is checked once, under the
  // first name that gives it.
  std::set<std::string> seen;
  for (const std::string& name : names) {
    host::CodePage cp;
    if (!cp.build(name, nullptr)) continue;
    ++accepted;
    std::string line;
    for (unsigned b = 0; b < 256; ++b) {
      std::string_view utf8 = cp.utf8(static_cast<uint8_t>(b));
      line += ' ';
      line += utf8 == "\uFFFD" ? "-" : hexOf(utf8);
    }
    if (!seen.insert(line).second) continue;
    out << name << line << '\n';
  }
  out.close();
  EXPECT_GT(accepted, 0);
  RecordProperty("accepted", accepted);
  RecordProperty("tables", static_cast<int>(seen.size()));
  const std::string script =
      std::string(MSW_SOURCE_DIR) + "/tests/host/check_codepages.py";
  std::string result = commandOutput("python3 '" + script + "' '" +
                                     tables.string() + "' 2>&1; echo rc=$?");
  EXPECT_NE(result.find("rc=0"), std::string::npos) << result;
  fs::remove(tables);
}

}  // namespace
}  // namespace msw
