#include "support/compound_file.h"

namespace msw::test {

const std::vector<uint8_t> kWorksMmStream = {0x4E, 0x44, 0x00, 0x00, 0x01,
                                             0x00, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00};

std::vector<uint8_t> worksFile(const std::vector<uint8_t>& mn0) {
  return worksFile(mn0, {});
}

std::vector<uint8_t> worksFile(const std::vector<uint8_t>& mn0,
                               const std::vector<cfb::StreamSpec>& extra) {
  std::vector<cfb::StreamSpec> streams;
  streams.reserve(2 + extra.size());
  streams.push_back({"MN0", mn0});
  streams.push_back({"MM", kWorksMmStream});
  streams.insert(streams.end(), extra.begin(), extra.end());
  return cfb::writeCompoundFile(streams, 3);
}

namespace {

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A length-prefixed string with its terminating NUL, as "CompObj" keeps
// them.
void appendAnsi(std::vector<uint8_t>& out, const std::string& text) {
  appendU32(out, static_cast<uint32_t>(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

}  // namespace

std::vector<uint8_t> laterWorksFile(const std::string& className) {
  // Header: reserved word, version, a reserved word and a null class id.
  std::vector<uint8_t> compObj;
  appendU32(compObj, 0xFFFE0001u);
  appendU32(compObj, 0x00000A03u);
  appendU32(compObj, 0xFFFFFFFFu);
  compObj.insert(compObj.end(), 16, 0);
  appendAnsi(compObj, "Works document");
  appendU32(compObj, 0);  // no clipboard format
  appendAnsi(compObj, className);
  appendU32(compObj, 0x71B239F4u);  // the Unicode strings follow: none
  appendU32(compObj, 0);
  appendU32(compObj, 0);
  appendU32(compObj, 0);
  std::vector<uint8_t> contents(1536);
  for (size_t i = 0; i < contents.size(); ++i) {
    contents[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return cfb::writeCompoundFile({{"\x01"
                                  "CompObj",
                                  compObj},
                                 {"CONTENTS", contents},
                                 {"SPELLING", std::vector<uint8_t>(64, 0)}},
                                3);
}

}  // namespace msw::test
