#include "host/writers/xml_text.h"

#include <gtest/gtest.h>

namespace msw::host {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  appendXmlEscaped(out, text);
  return out;
}

TEST(XmlText, EscapesMarkupAndKeepsWhatXmlAllows) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {std::string_view("\x00\x01\x1B[2J\x7F", 7), "[2J\x7F"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBE\xEF\xBF\xBFx", "x"},        // non-characters
      {"\xC3", "\xEF\xBF\xBD"},                  // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Past the first eight bytes, where plain text is taken a word at a
      // time: each kind of byte that needs a look, in the middle of one.
      {"plain te&t, <more> \"plain\" text's end",
       "plain te&amp;t, &lt;more&gt; &quot;plain&quot; text&apos;s end"},
      {"eight by\x01tes\x1F and \xC3\xA9t\xC3\xA9 \xFF\xEF\xBF\xBEok",
       "eight bytes and \xC3\xA9t\xC3\xA9 \xEF\xBF\xBDok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace msw::host
