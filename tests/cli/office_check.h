// Running tests/cli/office_check.py from a test: the office clients check a
// package, and the test skips where they are missing (the script fails
// instead under CI as root, so a CI run cannot pass without them).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "cli_harness.h"

namespace msw::test {

// office_check.py's status for "a client is missing; skip".
inline constexpr int kOfficeCheckSkip = 77;

struct OfficeCheckResult {
  int status = -1;
  std::string out;  // its report: problems, or what is missing
};

// `office_check.py ARGS` (already quoted as needed).
inline OfficeCheckResult officeCheck(const std::string& args) {
  std::string command =
      "python3 " + quote((sourceDir() / "tests/cli/office_check.py").string()) +
      " " + args + " 2>&1";
  OfficeCheckResult r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

}  // namespace msw::test

// Checks with office_check.py ARGS; skips the test, saying why, when a
// client is missing. Use in a test body, like GTEST_SKIP.
#define MSW_OFFICE_CHECK(args)                                               \
  do {                                                                       \
    ::msw::test::OfficeCheckResult office_ = ::msw::test::officeCheck(args); \
    if (office_.status == ::msw::test::kOfficeCheckSkip) {                   \
      GTEST_SKIP() << office_.out;                                           \
    }                                                                        \
    EXPECT_EQ(office_.status, 0) << "office_check.py " << (args) << "\n"     \
                                 << office_.out;                             \
  } while (0)
