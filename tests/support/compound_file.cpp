/*
 * Wraps given stream bytes as an in-memory compound file: the shorter overload forwards an empty
 * list to the longer one, which puts the given bytes first, the fixed stream second and further
 * streams after them, in their order.
 */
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

}  // namespace msw::test
