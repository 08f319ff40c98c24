// The office packages against what they cannot do without: whole runs of
// mswconv with -t text, -t html, -t odt and -t docx on one document, and
// zlib alone deflating, in process, the very parts that each package holds
// (on one thread, where the packages deflate on several).
//
//   bench_package --mswconv=PATH --input=DOC --out=DIR [benchmark flags]
//
// The parts are read back out of the package that mswconv wrote, so the
// deflate runs see the same bytes; they are deflated the way the packages
// deflate them (raw, at kZipDeflateLevel), stored parts left out. The timed
// run writes its packages to DIR; tools/bench.sh turns the times into the
// bound "text + 1.2 x deflate" per format.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/writers/zip_writer.h"
#include "process_run.h"

namespace fs = std::filesystem;

namespace {

struct Config {
  std::string mswconv;
  std::string input;
  fs::path out;
};
Config g_config;

using msw::bench::run;

fs::path outputOf(const std::string& format) {
  return g_config.out / ("large." + format);
}

bool convert(const std::string& format, double& cpuSeconds) {
  return run({g_config.mswconv, "-q", "-t", format, "--date", "2001-02-03",
              "-o", outputOf(format).string(), g_config.input},
             "/dev/null", g_config.out / ("large." + format + ".err"),
             &cpuSeconds) == 0;
}

// ---------------------------------------------------------------------------
// The parts of a package, read back through its central directory.

uint32_t le16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}
uint32_t le32(const std::string& b, size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

struct Part {
  std::string name;
  std::string bytes;
};

bool inflateRaw(const char* data, size_t size, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs.avail_in = static_cast<uInt>(size);
  int rc = Z_OK;
  char buffer[64 * 1024];
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// The deflated parts of the package at `path`; an empty list when it cannot
// be read. Packages of this size need no ZIP64 records.
std::vector<Part> deflatedParts(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  if (zip.size() < 22) return {};
  size_t end = zip.size() - 22;
  while (end > 0 && le32(zip, end) != 0x06054b50) --end;
  if (le32(zip, end) != 0x06054b50) return {};
  const uint32_t count = le16(zip, end + 10);
  size_t at = le32(zip, end + 16);
  std::vector<Part> parts;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > zip.size() || le32(zip, at) != 0x02014b50) return {};
    const uint32_t method = le16(zip, at + 10);
    const uint32_t packed = le32(zip, at + 20);
    const uint32_t nameLength = le16(zip, at + 28);
    const size_t local = le32(zip, at + 42);
    Part part{zip.substr(at + 46, nameLength), {}};
    at += 46 + nameLength + le16(zip, at + 30) + le16(zip, at + 32);
    if (method == 0) continue;  // stored: nothing for deflate to do
    if (local + 30 > zip.size()) return {};
    const size_t data =
        local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    if (data + packed > zip.size() ||
        !inflateRaw(zip.data() + data, packed, part.bytes)) {
      return {};
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// ---------------------------------------------------------------------------
// Benchmarks

// The child's processor time goes beside the real time: on a loaded
// machine it moves less.
void BM_mswconv(benchmark::State& state, const std::string& format) {
  double cpuSeconds = 0;
  for (auto _ : state) {
    if (!convert(format, cpuSeconds)) state.SkipWithError("mswconv failed");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(fs::file_size(g_config.input)));
  state.counters["child_cpu_ms"] = benchmark::Counter(
      cpuSeconds * 1e3 / static_cast<double>(state.iterations()));
}

void BM_deflate(benchmark::State& state, const std::string& format) {
  double unused = 0;
  if (!fs::exists(outputOf(format)) && !convert(format, unused)) {
    state.SkipWithError("mswconv failed");
    return;
  }
  const std::vector<Part> parts = deflatedParts(outputOf(format));
  if (parts.empty()) {
    state.SkipWithError("the package could not be read back");
    return;
  }
  int64_t bytes = 0;
  for (const Part& p : parts) bytes += static_cast<int64_t>(p.bytes.size());
  // One stream, reset between parts, as the writer keeps it.
  z_stream zs{};
  if (deflateInit2(&zs, msw::host::kZipDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    state.SkipWithError("zlib could not start");
    return;
  }
  std::vector<unsigned char> buffer(16 * 1024);
  int64_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (const Part& p : parts) {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.bytes.data()));
      zs.avail_in = static_cast<uInt>(p.bytes.size());
      int rc = Z_OK;
      while (rc == Z_OK) {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        rc = deflate(&zs, Z_FINISH);
        packed += static_cast<int64_t>(buffer.size() - zs.avail_out);
      }
      deflateReset(&zs);
      if (rc != Z_STREAM_END) state.SkipWithError("zlib failed");
    }
    benchmark::DoNotOptimize(packed);
  }
  deflateEnd(&zs);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["parts"] = static_cast<double>(parts.size());
  state.counters["part_bytes"] = static_cast<double>(bytes);
  state.counters["packed_bytes"] = static_cast<double>(packed);
}

void registerAll() {
  for (const char* format : {"text", "html", "odt", "docx"}) {
    benchmark::RegisterBenchmark(
        (std::string("BM_mswconv_") + format).c_str(),
        [f = std::string(format)](benchmark::State& s) { BM_mswconv(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const char* format : {"odt", "docx"}) {
    benchmark::RegisterBenchmark(
        (std::string("BM_deflate_") + format).c_str(),
        [f = std::string(format)](benchmark::State& s) { BM_deflate(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

bool option(const char* arg, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  std::string value;
  for (int i = 1; i < argc; ++i) {
    if (option(argv[i], "--mswconv", value)) {
      g_config.mswconv = value;
    } else if (option(argv[i], "--input", value)) {
      g_config.input = value;
    } else if (option(argv[i], "--out", value)) {
      g_config.out = value;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_config.mswconv.empty() || g_config.input.empty() ||
      g_config.out.empty()) {
    std::fprintf(stderr,
                 "usage: bench_package --mswconv=PATH --input=DOC --out=DIR "
                 "[benchmark flags]\n");
    return 2;
  }
  fs::create_directories(g_config.out);
  // The deflate runs read the packages of this build, never older ones.
  for (const char* format : {"odt", "docx"}) fs::remove(outputOf(format));
  registerAll();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::AddCustomContext("deflate_level",
                              std::to_string(msw::host::kZipDeflateLevel));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
