// Reading a 64 MiB stream through the container table, against reading the
// same bytes from a plain file in 64 KiB pieces. The table's runs include
// opening the compound file and selecting the stream, and read a path source
// as the library does: pieces of 64 KiB go straight from the file into the
// buffer, text chunks of 3072 bytes through the library's blocks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "container/cfb_writer.h"
#include "mswreader/abi.h"

namespace {

constexpr size_t kStreamBytes = size_t{64} << 20;
constexpr int32_t kPiece = 64 * 1024;
constexpr int32_t kTextChunk = 3072;

void* MSW_API hostAlloc(HostMemory*, uint32_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

int32_t MSW_API hostFree(HostMemory*, void* block) {
  std::free(block);
  return 1;
}

// The two files, written once and removed at exit.
struct Files {
  std::string compound;
  std::string plain;
  std::vector<uint8_t> compoundBytes;

  Files() {
    std::vector<uint8_t> data(kStreamBytes);
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    }
    compoundBytes = msw::cfb::writeCompoundFile(
        {{"MN0", data}, {"MM", std::vector<uint8_t>(14, 1)}});
    std::string stem = (std::filesystem::temp_directory_path() /
                        ("bench_container." + std::to_string(getpid())))
                           .string();
    compound = stem + ".cfb";
    plain = stem + ".bin";
    write(compound, compoundBytes);
    write(plain, data);
  }
  ~Files() {
    std::remove(compound.c_str());
    std::remove(plain.c_str());
  }
  static void write(const std::string& path, const std::vector<uint8_t>& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
      std::abort();
    }
    std::fclose(f);
  }
};

const Files& files() {
  static const Files instance;
  return instance;
}

size_t readPlain(const std::string& path, std::vector<char>& buffer) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  size_t total = 0;
  for (;;) {
    size_t got = std::fread(buffer.data(), 1, kPiece, f);
    total += got;
    if (got < static_cast<size_t>(kPiece)) break;
  }
  std::fclose(f);
  return total;
}

size_t readTable(const ContainerSource& source, std::vector<char>& buffer,
                 int32_t piece) {
  HostMemory memory{0, hostAlloc, hostFree};
  ContainerIo io{};
  qzolefioFill(&io);
  ContainerHandle handle = io.open(&source, &memory);
  if (handle == nullptr) return 0;
  size_t total = 0;
  if (io.openStream(handle, "MN0") != 0) {
    for (;;) {
      int32_t got = io.read(handle, buffer.data(), piece);
      if (got <= 0) break;
      total += static_cast<size_t>(got);
      if (got < piece) break;
    }
  }
  io.close(handle);
  return total;
}

ContainerSource pathSource() {
  ContainerSource source{};
  source.kind = MSW_SOURCE_PATH;
  source.path = files().compound.c_str();
  return source;
}

void checkSize(benchmark::State& state, size_t got) {
  if (got != kStreamBytes) state.SkipWithError("short read");
}

void BM_PlainFile(benchmark::State& state) {
  std::vector<char> buffer(kPiece);
  for (auto _ : state) checkSize(state, readPlain(files().plain, buffer));
  state.SetBytesProcessed(state.iterations() * int64_t{kStreamBytes});
}
BENCHMARK(BM_PlainFile)->Unit(benchmark::kMillisecond);

void BM_TableFromPath(benchmark::State& state) {
  std::vector<char> buffer(kPiece);
  ContainerSource source = pathSource();
  const auto piece = static_cast<int32_t>(state.range(0));
  for (auto _ : state) checkSize(state, readTable(source, buffer, piece));
  state.SetBytesProcessed(state.iterations() * int64_t{kStreamBytes});
}
BENCHMARK(BM_TableFromPath)
    ->Arg(kPiece)
    ->Arg(kTextChunk)
    ->Unit(benchmark::kMillisecond);

// Opening and selecting alone: the FAT walk over the stream's 131072 links.
void BM_OpenAndSelectFromPath(benchmark::State& state) {
  HostMemory memory{0, hostAlloc, hostFree};
  ContainerIo io{};
  qzolefioFill(&io);
  ContainerSource source = pathSource();
  for (auto _ : state) {
    ContainerHandle handle = io.open(&source, &memory);
    if (handle == nullptr || io.openStream(handle, "MN0") == 0) {
      state.SkipWithError("open failed");
    }
    io.close(handle);
  }
}
BENCHMARK(BM_OpenAndSelectFromPath)->Unit(benchmark::kMillisecond);

// The copy alone: a memory source is not read in, only indexed.
void BM_TableFromMemory(benchmark::State& state) {
  std::vector<char> buffer(kPiece);
  ContainerSource source{};
  source.kind = MSW_SOURCE_MEMORY;
  source.data = files().compoundBytes.data();
  source.size = static_cast<uint32_t>(files().compoundBytes.size());
  for (auto _ : state) checkSize(state, readTable(source, buffer, kPiece));
  state.SetBytesProcessed(state.iterations() * int64_t{kStreamBytes});
}
BENCHMARK(BM_TableFromMemory)->Unit(benchmark::kMillisecond);

// Both in alternation, so they see the same machine state; the ratio is
// table time over plain time (1.0 = as fast as a plain file), for the
// table's pieces of 64 KiB and its text chunks.
void BM_TableOverPlain(benchmark::State& state) {
  std::vector<char> buffer(kPiece);
  ContainerSource source = pathSource();
  const auto piece = static_cast<int32_t>(state.range(0));
  double plainSeconds = 0;
  double tableSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    checkSize(state, readPlain(files().plain, buffer));
    auto t1 = std::chrono::steady_clock::now();
    checkSize(state, readTable(source, buffer, piece));
    auto t2 = std::chrono::steady_clock::now();
    plainSeconds += std::chrono::duration<double>(t1 - t0).count();
    tableSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  double bytes = static_cast<double>(state.iterations()) * kStreamBytes;
  state.counters["plain_bytes_per_second"] = bytes / plainSeconds;
  state.counters["table_bytes_per_second"] = bytes / tableSeconds;
  state.counters["ratio"] = tableSeconds / plainSeconds;
}
BENCHMARK(BM_TableOverPlain)
    ->Arg(kPiece)
    ->Arg(kTextChunk)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
