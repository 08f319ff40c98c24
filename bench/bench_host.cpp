// The host in process, each case beside what it is measured against:
//
//   text path   the code page to UTF-8 with the control filter (TextSplitter)
//               and HTML escaping, over 16 MiB handed over in pieces the size
//               of a character run, on plain ASCII and on Windows-1252 text
//               with accents; against a memcpy of the same pieces into the
//               same kind of output buffer (BM_memcpy_*)
//   reader      the plug-in alone, through its exports and the container
//               library, on a document file: open, fill every stream the
//               format reads to 100 percent, free (BM_reader_*)
//   host        the same document through the driver, the decoder and a
//               writer to an output that drops the bytes (BM_host_*), so
//               that host - reader is what the host adds
//
//   bench_host [--data=DIR] [--plugin=PATH] [benchmark flags]
//
// DIR holds plain.wps and manyruns.wps (bench_process generate); without it
// only the text path runs. PATH defaults to the plug-in beside this program.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/archive/conversion.h"
#include "host/plugin/host_callback.h"
#include "host/plugin/host_services.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"
#include "host/tokens/token_decoder.h"
#include "host/writers/writer.h"
#include "host/writers/xml_text.h"

namespace fs = std::filesystem;
using namespace msw::host;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kTextBytes = 16 * kMiB;
constexpr size_t kPieceBytes = 280;  // about a character run
// What a writer collects before it writes (Writer::emit).
constexpr size_t kOutputBuffer = 64 * 1024;

struct Random {
  uint64_t state;
  uint32_t below(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33) % n;
  }
};

// Prose of the given words in paragraphs ending 13 10, now and then a tab,
// an ampersand or a comparison for the escaping to find.
std::string prose(const std::vector<std::string>& words, uint64_t seed) {
  Random r{seed};
  std::string s;
  s.reserve(kTextBytes + 64);
  size_t paragraph = 0;
  while (s.size() < kTextBytes) {
    s += words[r.below(static_cast<uint32_t>(words.size()))];
    const uint32_t pick = r.below(400);
    if (pick == 0) {
      s += " & ";
    } else if (pick == 1) {
      s += " < ";
    } else if (pick < 20) {
      s += ", ";
    } else {
      s += ' ';
    }
    if (++paragraph == 90) {
      s += r.below(4) == 0 ? "\r\n\t" : "\r\n";
      paragraph = 0;
    }
  }
  s.resize(kTextBytes);
  return s;
}

const std::string& asciiText() {
  static const std::string text = prose(
      {"the",    "of",     "and",    "to",     "in",      "council", "meeting",
       "budget", "garden", "letter", "report", "evening", "summer",  "Members",
       "which",  "would",  "Parish", "school", "weather", "dinner"},
      1);
  return text;
}

// French and German words as Windows-1252 bytes, curly quotes and a dash.
const std::string& windows1252Text() {
  static const std::string text = prose({"la",
                                         "r\xE9union",
                                         "du",
                                         "conseil",
                                         "\xE0",
                                         "l'\xE9t\xE9",
                                         "caf\xE9",
                                         "na\xEFve",
                                         "fa\xE7"
                                         "ade",
                                         "und",
                                         "die",
                                         "M\xFCller",
                                         "\xFC"
                                         "ber",
                                         "Stra\xDF"
                                         "e",
                                         "\x93"
                                         "Gr\xFC\xDF"
                                         "e\x94",
                                         "\x96",
                                         "ann\xE9"
                                         "e",
                                         "budget",
                                         "\xE9l\xE8ve",
                                         "for\xEAt"},
                                        2);
  return text;
}

// The UTF-8 the text path makes of a text, for the escaping cases.
std::string utf8Of(const std::string& text) {
  return CodePage::windows1252().decode(text);
}

// Collects what the text walk hands over as a text writer does.
struct Collect : TextPieces {
  std::string out;
  size_t total = 0;
  void put(std::string_view s) {
    out.append(s);
    if (out.size() >= kOutputBuffer) drain();
  }
  void drain() {
    total += out.size();
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  void text(std::string_view utf8) override { put(utf8); }
  void tab() override { put("\t"); }
  void lineEnd() override { put("\n"); }
};

template <typename Step>
void overPieces(benchmark::State& state, const std::string& text, Step step) {
  for (auto _ : state) {
    for (size_t at = 0; at < text.size(); at += kPieceBytes) {
      step(std::string_view(text).substr(at, kPieceBytes));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void memcpyCase(benchmark::State& state, const std::string& text) {
  std::string out;
  out.reserve(kOutputBuffer + kPieceBytes);
  overPieces(state, text, [&](std::string_view piece) {
    out.append(piece);
    if (out.size() >= kOutputBuffer) {
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
  });
}

void splitCase(benchmark::State& state, const std::string& text) {
  Collect sink;
  TextSplitter splitter(CodePage::windows1252());
  bool afterCr = false;
  overPieces(state, text, [&](std::string_view piece) {
    splitter.split(
        std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()),
        afterCr, sink);
  });
  sink.drain();
  state.counters["out_per_in"] =
      static_cast<double>(sink.total) /
      static_cast<double>(state.iterations() * text.size());
}

void escapeCase(benchmark::State& state, const std::string& text) {
  std::string out;
  overPieces(state, text, [&](std::string_view piece) {
    appendHtmlEscaped(out, piece);
    if (out.size() >= kOutputBuffer) {
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
  });
}

void BM_memcpy_ascii(benchmark::State& s) { memcpyCase(s, asciiText()); }
void BM_split_text_ascii(benchmark::State& s) { splitCase(s, asciiText()); }
void BM_memcpy_1252(benchmark::State& s) { memcpyCase(s, windows1252Text()); }
void BM_split_text_1252(benchmark::State& s) {
  splitCase(s, windows1252Text());
}
void BM_html_escape_ascii(benchmark::State& s) { escapeCase(s, asciiText()); }
void BM_memcpy_utf8(benchmark::State& s) {
  static const std::string text = utf8Of(windows1252Text());
  memcpyCase(s, text);
}
void BM_html_escape_utf8(benchmark::State& s) {
  static const std::string text = utf8Of(windows1252Text());
  escapeCase(s, text);
}

BENCHMARK(BM_memcpy_ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_split_text_ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_html_escape_ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_1252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_split_text_1252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_html_escape_utf8)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The reader alone and the whole host, on document files.

struct Config {
  fs::path data;
  std::string pluginPath;
};
Config g_config;
ReaderPlugin g_plugin;

// Fills one stream to 100 percent; false on a failed fill. `layout` gets the
// header and footer modes when the stream carries TK_PAGE_LAYOUT first.
bool fillStream(ReaderContext* context, std::vector<uint8_t>& buffer,
                int* headerMode, int* footerMode) {
  for (bool first = true;; first = false) {
    int32_t bytes = 0;
    int32_t percent = 0;
    if (g_plugin.entries().fillBuffer(context, buffer.data(), &bytes, &percent,
                                      0) != 1) {
      return false;
    }
    benchmark::DoNotOptimize(buffer.data());
    if (first && headerMode != nullptr) {
      // The layout is the first token of the first fill.
      DecodeState state;
      Token token;
      size_t offset = 0;
      std::span<const uint8_t> fill(buffer.data(), static_cast<size_t>(bytes));
      if (decodeNext(fill, offset, state, token) == DecodeStatus::ok &&
          token.code == TK_PAGE_LAYOUT) {
        *headerMode = static_cast<int>(token.values[6]);
        *footerMode = static_cast<int>(token.values[7]);
      }
    }
    if (percent >= 100) return true;
  }
}

// Open, fill the main text (and the header and footer when asked), free.
bool readerAlone(const DocumentSource& source, bool headerAndFooter,
                 std::vector<uint8_t>& buffer) {
  const ReaderEntryTable& t = g_plugin.entries();
  Services services(g_plugin.containerPath(), &g_plugin.container());
  DocumentCallbacks callbacks;
  int32_t err = 0;
  ReaderContext* context =
      t.allocateContext(callbacks.cookie(), &DocumentCallbacks::callback, &err,
                        services.record(), 0);
  if (context == nullptr) return false;
  ContainerSource record = source.record();
  bool ok = t.initDoc(context, 0, 0, &record) == 1;
  int modes[2] = {MSW_STREAM_NONE, MSW_STREAM_NONE};
  ok = ok && fillStream(context, buffer, &modes[0], &modes[1]);
  for (int32_t which = 0; ok && headerAndFooter && which < 2; ++which) {
    if (modes[which] != MSW_STREAM_BLOCK && modes[which] != MSW_STREAM_IN_TEXT)
      continue;
    ok = t.openStream(context, which, modes[which]) == 1 &&
         fillStream(context, buffer, nullptr, nullptr);
    ok = t.closeStream(context, which) == 1 && ok;
  }
  t.freeContext(context);
  return ok;
}

// Counts what a writer writes and drops it.
class DropOutput : public Output {
 public:
  bool write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return true;
  }
  uint64_t bytes_ = 0;
};

DocumentSource sourceFor(const std::string& name) {
  DocumentSource source;
  source.path = (g_config.data / (name + ".wps")).string();
  return source;
}

void setBytes(benchmark::State& state, const DocumentSource& source) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size(source.path)));
}

void BM_reader(benchmark::State& state, std::string name, Format format) {
  const DocumentSource source = sourceFor(name);
  // What the format has the driver read besides the main text.
  const DriverOptions d = driverOptionsFor(format, WriterOptions{});
  std::vector<uint8_t> buffer(MSW_MAX_FILL_BYTES);
  for (auto _ : state) {
    if (!readerAlone(source, d.readHeader || d.readFooter, buffer)) {
      state.SkipWithError("the reader failed");
      return;
    }
  }
  setBytes(state, source);
}

void BM_host(benchmark::State& state, std::string name, Format format) {
  const DocumentSource source = sourceFor(name);
  WriterOptions options;
  options.date = "2001-02-03";
  options.title = name;
  const DriverOptions d = driverOptionsFor(format, options);
  FillBuffer buffer;
  uint64_t out = 0;
  for (auto _ : state) {
    DropOutput output;
    std::unique_ptr<Writer> writer = makeWriter(format, options, output);
    DriverResult r = convertDocument(g_plugin, source, *writer, d, buffer);
    writer->flush();
    if (!r.ok() || !writer->outputOk()) {
      state.SkipWithError("the conversion failed");
      return;
    }
    out = output.bytes_;
  }
  setBytes(state, source);
  state.counters["output_bytes"] = static_cast<double>(out);
}

void registerDocuments() {
  for (const char* name : {"plain", "manyruns"}) {
    if (!fs::exists(g_config.data / (std::string(name) + ".wps"))) continue;
    for (Format format : {Format::text, Format::html}) {
      const std::string suffix =
          std::string("_") + formatName(format) + "/" + name;
      benchmark::RegisterBenchmark(("BM_reader" + suffix).c_str(), BM_reader,
                                   std::string(name), format)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_host" + suffix).c_str(), BM_host,
                                   std::string(name), format)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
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
    if (option(argv[i], "--data", value)) {
      g_config.data = value;
    } else if (option(argv[i], "--plugin", value)) {
      g_config.pluginPath = value;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!g_config.data.empty()) {
    if (g_config.pluginPath.empty()) {
      g_config.pluginPath =
          joinPath(executableDirectory(), readerLibraryName());
    }
    std::string error;
    if (!g_plugin.load(g_config.pluginPath, &error) ||
        !g_plugin.loadContainer(&error)) {
      std::fprintf(stderr, "bench_host: %s\n", error.c_str());
      return 1;
    }
    registerDocuments();
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
