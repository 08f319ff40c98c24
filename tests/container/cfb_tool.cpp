// Command-line access to the writer and to the table, for checks driven from
// outside (an independent reader of compound files).
//
//   cfb_tool write OUT VERSION [NAME FILE]...   one stream per NAME FILE pair
//   cfb_tool cat FILE NAME                      the stream's bytes on stdout
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "container/cfb_writer.h"
#include "mswreader/abi.h"

namespace {

// Packs ordinary files into a compound file, or copies one stream of a compound file to stdout,
// with main choosing by the first argument. Reading goes through the table that qzolefioFill
// fills: open the handle, select the stream, read until a short read, close. The two allocator
// callbacks serve that handle and must outlive it. The exit status tells failures apart: 2 for
// wrong arguments, 3 for a file that does not open, 4 for a stream that cannot be selected, 5 for
// a failed read, 1 for the rest.
void* MSW_API hostAlloc(HostMemory*, uint32_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

int32_t MSW_API hostFree(HostMemory*, void* block) {
  std::free(block);
  return 1;
}

int usage() {
  std::cerr << "usage: cfb_tool write OUT VERSION [NAME FILE]...\n"
               "       cfb_tool cat FILE NAME\n";
  return 2;
}

int writeFile(int argc, char** argv) {
  // OUT and VERSION alone make argc 4, which writes a file with no streams; each NAME FILE pair
  // adds two, so an odd remainder means a NAME without its FILE.
  if (argc < 4 || (argc - 4) % 2 != 0) return usage();
  std::vector<msw::cfb::StreamSpec> streams;
  for (int i = 4; i < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    if (!in) {
      std::cerr << "cfb_tool: " << argv[i + 1] << ": cannot read\n";
      return 1;
    }
    streams.push_back({argv[i], std::vector<uint8_t>(
                                    std::istreambuf_iterator<char>(in), {})});
  }
  std::vector<uint8_t> file =
      msw::cfb::writeCompoundFile(streams, std::strtoul(argv[3], nullptr, 10));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()),
            static_cast<std::streamsize>(file.size()));
  return out ? 0 : 1;
}

int catStream(int argc, char** argv) {
  if (argc != 4) return usage();
  HostMemory memory{0, hostAlloc, hostFree};
  ContainerIo io{};
  qzolefioFill(&io);
  ContainerSource source{};
  source.kind = MSW_SOURCE_PATH;
  source.path = argv[2];
  ContainerHandle handle = io.open(&source, &memory);
  if (handle == nullptr) {
    std::cerr << "cfb_tool: " << argv[2] << ": not a readable compound file\n";
    return 3;
  }
  int status = 0;
  if (io.openStream(handle, argv[3]) == 0) {
    std::cerr << "cfb_tool: " << argv[2] << ": no stream " << argv[3] << "\n";
    status = 4;
  } else {
    std::vector<char> buffer(65536);
    for (;;) {
      int32_t got = io.read(handle, buffer.data(), 65536);
      if (got < 0) {
        status = 5;
        break;
      }
      std::fwrite(buffer.data(), 1, static_cast<size_t>(got), stdout);
      // Only a read shorter than the buffer ends the loop, so a stream of exactly 65536 bytes
      // takes a second read that returns 0.
      if (got < 65536) break;
    }
  }
  io.close(handle);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  try {
    if (command == "write") return writeFile(argc, argv);
    if (command == "cat") return catStream(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "cfb_tool: " << e.what() << "\n";
    return 1;
  }
  return usage();
}
