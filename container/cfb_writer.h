// Compound-file writer for tools, examples and tests.
//
// Every stream goes into the root storage. Streams under 4096 bytes live in
// the mini stream, larger ones in ordinary sectors. Version 3 uses 512-byte
// sectors, version 4 uses 4096-byte sectors. Stream names are taken byte by
// byte as characters (ASCII or Latin-1), at most 31 of them, unique without
// regard to case; a bad name or version throws std::invalid_argument.
#ifndef MSW_CONTAINER_CFB_WRITER_H
#define MSW_CONTAINER_CFB_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace msw::cfb {

struct StreamSpec {
  std::string name;
  std::vector<uint8_t> data;
};

// The root storage's times as FILETIMEs (100 ns since 1601 UTC); 0 for
// none, as a program that sets no time leaves them.
struct RootTimes {
  uint64_t created = 0;
  uint64_t modified = 0;
};

// The whole file, ready to be written out or handed over as a memory source.
std::vector<uint8_t> writeCompoundFile(const std::vector<StreamSpec>& streams,
                                       unsigned majorVersion = 3,
                                       RootTimes rootTimes = {});

}  // namespace msw::cfb

#endif  // MSW_CONTAINER_CFB_WRITER_H
