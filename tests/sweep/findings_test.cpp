// Regressions for what the fuzzers found, each as small as shows the fault.
// Most only fail under the sanitizers (tools/sanitize-test.sh).
#include <gtest/gtest.h>

#include <string>

#include "host/archive/probe.h"

namespace msw::test {
namespace {

// fuzz_document's first input: an empty document from standard input. The
// refusal diagnosis copied its leading bytes from a null pointer.
TEST(Findings, RefusalOfAnEmptyMemorySource) {
  host::DocumentSource source;
  source.inMemory = true;
  const std::string why = host::diagnoseRefusal("", source);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace msw::test
