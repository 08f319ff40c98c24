// Whole-process runs of mswconv, each beside a plain copy of the same bytes
// with cat:
//
//   large   one document of 64 MiB of text, formatted the way letters and
//           reports are (a character run change around every word that is
//           set off, paragraph formats, fonts, tabs, page breaks)
//   batch   10,000 small documents with -j, a tenth of them damaged
//   fields  4 MiB of date fields in one paragraph (peak memory only, in
//           tools/bench.sh)
//
// and, for the speed aims of tools/bench.sh, each beside the reader alone in
// process (bench_host) or a plain copy:
//
//   large, plain, manyruns  -t text, -t html and -t markdown, each beside
//             cat of the same document into a file
//   plain     64 MiB of paragraphs, no formatting
//   manyruns  64 MiB as long documents are: a character run every 260 bytes
//             or so (as many as 16-bit bin tables can describe), a
//             paragraph run for each paragraph, a page break every few KB
//             (-t text and -t html)
//   small     2,000 small letters, into a directory and to standard output,
//             with -j 1 and -j C; and the first of them alone against cat
//
//   bench_process generate DIR         writes DIR/large.wps, DIR/fields.wps,
//                                      DIR/plain.wps, DIR/manyruns.wps,
//                                      DIR/batch/doc-NNNNN.wps (with
//                                      DIR/batch/damaged.txt listing the
//                                      damaged ones), DIR/small/doc-NNNN.wps
//   bench_process --mswconv=PATH --data=DIR --out=DIR [--jobs=N]
//                 [--cores=C] [benchmark flags]    times the runs
//
// Throughput counts the bytes of the input files; tools/bench.sh turns the
// times into ratios to cat and measures peak memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "container/cfb_writer.h"
#include "process_run.h"
#include "support/compound_file.h"
#include "support/doc_builder.h"

namespace fs = std::filesystem;

namespace {

using msw::test::DocBuilder;
using msw::test::Run;

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kLargeText = 64 * kMiB;
constexpr size_t kFieldsText = 4 * kMiB;
constexpr int kBatchDocuments = 10000;
constexpr int kDamagedEvery = 10;  // document 9, 19, 29, ... is damaged
constexpr uint32_t kSmallDocuments = 2000;

// ---------------------------------------------------------------------------
// Documents

struct Random {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

const char* const kWords[] = {
    "the",     "of",       "and",     "to",      "in",     "a",      "is",
    "that",    "for",      "it",      "as",      "was",    "with",   "be",
    "by",      "on",       "not",     "this",    "are",    "or",     "from",
    "at",      "which",    "but",     "have",    "an",     "had",    "they",
    "you",     "were",     "their",   "one",     "all",    "we",     "can",
    "has",     "there",    "been",    "if",      "more",   "when",   "will",
    "would",   "who",      "so",      "no",      "letter", "report", "meeting",
    "budget",  "quarter",  "garden",  "kitchen", "winter", "summer", "council",
    "members", "proposal", "evening", "account", "school", "parish", "second",
    "dinner",  "weather",  "morning"};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

// One sentence-like stretch of about `bytes` bytes.
void appendProse(std::string& out, Random& r, size_t bytes) {
  const size_t end = out.size() + bytes;
  bool capital = true;
  while (out.size() < end) {
    std::string w = kWords[r.below(kWordCount)];
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    out += w;
    capital = r.below(12) == 0;
    out += capital ? ". " : (r.below(9) == 0 ? ", " : " ");
  }
}

bool hasByte7(uint32_t fc) {
  for (int k = 0; k < 4; ++k) {
    if (((fc >> (8 * k)) & 0xFF) == 7) return true;
  }
  return false;
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void append16(std::vector<uint8_t>& b, uint16_t v) {
  b.resize(b.size() + 2);
  put16(b, b.size() - 2, v);
}
void append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}

// The large documents. Property pages are found by 16-bit page numbers, so
// they can only lie in the first 8 MiB of the stream, which 64 MiB of text
// covers from 256 on. They are kept where the text is not shown: in the
// header stretch at the start of the text (the FE06 way), which the main
// text skips; the body behind it is formatted through them. Page bytes
// never hold a 7, so the header stream reads too.
struct PagedRun {
  uint32_t fc;
  uint8_t record;  // index into the kind's records
};

// Where a kind's records sit in its pages, and so how many runs fit before
// them: fc entries and offset bytes take 5 x runs + 4 bytes.
struct PageShape {
  uint32_t recordsAt;
  uint32_t maxRuns;
};

// The bin table's u16 length holds at most (65535 - 4) / 6 entries.
constexpr uint32_t kMostPages = 10921;

const std::vector<std::vector<uint8_t>> kCharRecords = {
    {5, 0x00, 0x00, 0x00, 0x00, 0x14},  // plain, font 0, 10 pt
    {5, 0x01, 0x00, 0x00, 0x00, 0x14},  // bold
    {5, 0x02, 0x00, 0x00, 0x00, 0x14},  // italic
    {5, 0x01, 0x00, 0x01, 0x00, 0x1C},  // heading: bold, font 1, 14 pt
};
const std::vector<std::vector<uint8_t>> kParaRecords = {
    {6, 0, 0, 0, 0x15, 0xF0, 0x00},                    // body
    {9, 0, 0, 0, 0x15, 0xF0, 0x00, 0x16, 0x78, 0x00},  // spaced heading
};
// Short records leave room for 23 runs a page, the most three records allow.
const std::vector<std::vector<uint8_t>> kShortCharRecords = {
    {1, 0x00},  // plain
    {1, 0x01},  // bold
    {1, 0x02},  // italic
};
constexpr PageShape kLargeShape{100, 19};
constexpr PageShape kShortCharShape{119, 23};

std::vector<uint8_t> pageOf(const std::vector<PagedRun>& runs, size_t first,
                            size_t count, uint32_t endFc,
                            const std::vector<std::vector<uint8_t>>& records,
                            PageShape shape) {
  std::vector<uint8_t> page(128, 0);
  for (size_t i = 0; i < count; ++i) put32(page, 4 * i, runs[first + i].fc);
  put32(page, 4 * count, endFc);
  uint32_t at = shape.recordsAt;
  std::vector<uint8_t> offsets;
  for (const auto& rec : records) {
    offsets.push_back(static_cast<uint8_t>(at));
    std::copy(rec.begin(), rec.end(), page.begin() + at);
    at += static_cast<uint32_t>(rec.size());
  }
  for (size_t i = 0; i < count; ++i) {
    page[4 * count + 4 + i] = offsets[runs[first + i].record];
  }
  page[127] = static_cast<uint8_t>(count);
  return page;
}

// A text whose property pages live in the header stretch before it; the
// caller appends text and runs, then builds the stream.
class PagedDocument {
 public:
  explicit PagedDocument(uint32_t pagesPerKind)
      : pagesPerKind_(pagesPerKind), stretch_(2 * pagesPerKind * 128 + 2) {
    // The pages, filled in by build(). The stretch ends in 13 10 as a
    // header paragraph does: the main text takes up again with the
    // stretch's last byte, a 10 that the first paragraph start drops.
    text.assign(stretch_ - 2, '\0');
    text += "\r\n";
    text.reserve(kLargeText + 4096);
  }

  uint32_t fcNow() const { return 256 + static_cast<uint32_t>(text.size()); }
  // Run starts are moved on by a blank until their fc holds no byte 7.
  void runHere(std::vector<PagedRun>& runs, uint8_t record) {
    while (hasByte7(fcNow())) text += ' ';
    runs.push_back({fcNow(), record});
  }

  std::vector<uint8_t> build(const std::vector<std::vector<uint8_t>>& chars,
                             PageShape charShape,
                             const std::vector<std::vector<uint8_t>>& paras,
                             PageShape paraShape);

  std::string text;
  std::vector<PagedRun> charRuns;
  std::vector<PagedRun> paraRuns;

 private:
  void packPages(const std::vector<PagedRun>& runs,
                 const std::vector<std::vector<uint8_t>>& records,
                 PageShape shape, uint32_t firstPage, uint32_t textEnd,
                 std::vector<uint8_t>& bins);

  uint32_t pagesPerKind_;
  uint32_t stretch_;
};

// Pages, evenly filled, each kind in text order.
void PagedDocument::packPages(const std::vector<PagedRun>& runs,
                              const std::vector<std::vector<uint8_t>>& records,
                              PageShape shape, uint32_t firstPage,
                              uint32_t textEnd, std::vector<uint8_t>& bins) {
  if (runs.size() < pagesPerKind_ ||
      runs.size() > size_t{pagesPerKind_} * shape.maxRuns) {
    std::fprintf(stderr, "bench_process: %zu runs do not fill the pages\n",
                 runs.size());
    std::exit(1);
  }
  std::vector<size_t> starts;
  for (uint32_t p = 0; p <= pagesPerKind_; ++p) {
    starts.push_back(runs.size() * p / pagesPerKind_);
  }
  for (uint32_t p = 0; p < pagesPerKind_; ++p) {
    append32(bins, runs[starts[p]].fc);
  }
  append32(bins, textEnd);
  for (uint32_t p = 0; p < pagesPerKind_; ++p) {
    const size_t first = starts[p];
    const size_t count = starts[p + 1] - first;
    const uint32_t end =
        p + 1 < pagesPerKind_ ? runs[starts[p + 1]].fc : textEnd;
    const std::vector<uint8_t> page =
        pageOf(runs, first, count, end, records, shape);
    std::copy(page.begin(), page.end(),
              text.begin() + (firstPage + p) * 128 - 256);
    append16(bins, static_cast<uint16_t>(firstPage + p));
  }
}

std::vector<uint8_t> PagedDocument::build(
    const std::vector<std::vector<uint8_t>>& chars, PageShape charShape,
    const std::vector<std::vector<uint8_t>>& paras, PageShape paraShape) {
  const uint32_t body = 256 + stretch_;
  text.pop_back();  // the last paragraph ends in a lone 13
  while (hasByte7(fcNow())) text.insert(text.size() - 1, " ");
  const uint32_t textEnd = fcNow();

  std::vector<uint8_t> charBins;
  std::vector<uint8_t> paraBins;
  packPages(charRuns, chars, charShape, 2, textEnd, charBins);
  packPages(paraRuns, paras, paraShape, 2 + pagesPerKind_, textEnd, paraBins);

  std::vector<uint8_t> s(256 + text.size(), 0);
  std::memcpy(s.data() + 256, text.data(), text.size());
  s.resize((s.size() + 127) / 128 * 128, 0);
  const uint32_t charBinAt = static_cast<uint32_t>(s.size());
  s.insert(s.end(), charBins.begin(), charBins.end());
  const uint32_t paraBinAt = static_cast<uint32_t>(s.size());
  s.insert(s.end(), paraBins.begin(), paraBins.end());
  const uint32_t fontsAt = static_cast<uint32_t>(s.size());
  for (const auto& [number, name] :
       {std::pair<uint8_t, std::string>{0, "Times New Roman"},
        std::pair<uint8_t, std::string>{1, "Arial"}}) {
    s.push_back(number);
    s.push_back(0);
    s.push_back(static_cast<uint8_t>(name.size()));
    s.insert(s.end(), name.begin(), name.end());
  }
  const uint32_t fontsLength = static_cast<uint32_t>(s.size()) - fontsAt;
  const uint32_t endRecordAt = static_cast<uint32_t>(s.size());
  append32(s, body - 256);   // the header stretch ends at the body
  append32(s, 0xFFFFFF00u);  // no footer
  s.resize(s.size() + 8, 0);

  put16(s, 0, 0xFE06);
  put32(s, 26, 256);
  put32(s, 30, 0xFFFFFFFFu);
  put32(s, 34, 0);
  put32(s, 38, textEnd - 256 + 1);
  put32(s, 42, static_cast<uint32_t>(s.size()));
  put32(s, 46, charBinAt);
  put16(s, 50, static_cast<uint16_t>(charBins.size()));
  put32(s, 52, paraBinAt);
  put16(s, 56, static_cast<uint16_t>(paraBins.size()));
  put32(s, 94, fontsAt);
  put16(s, 98, static_cast<uint16_t>(fontsLength));
  const uint16_t layout[14] = {1440, 1440, 1800, 1800, 15840, 12240, 1,
                               0,    0,    720,  864,  0,     0,     0};
  for (int i = 0; i < 14; ++i) put16(s, 100 + 2 * i, layout[i]);
  put16(s, 142, 0x0802);
  put16(s, 144, 720);
  put32(s, 170, endRecordAt);
  put16(s, 174, 16);
  return s;
}

// Formatted the way letters and reports are: a heading every 30 paragraphs,
// a few words set off in three paragraphs of four.
std::vector<uint8_t> largeMn0() {
  PagedDocument d(10900);
  Random r{42};
  bool afterHeading = true;  // the body opens with a heading
  for (uint32_t n = 0; d.text.size() < kLargeText; ++n) {
    if (n % 60 == 59) d.text += '\x0c';
    const bool heading = n % 30 == 0;
    d.runHere(d.paraRuns, heading ? 1 : 0);
    if (heading || afterHeading) d.runHere(d.charRuns, heading ? 3 : 0);
    afterHeading = heading;
    if (heading) {
      appendProse(d.text, r, 20 + r.below(30));
      d.text += "\r\n";
      continue;
    }
    if (r.below(4) == 0) d.text += '\t';
    appendProse(d.text, r, 100 + r.below(500));
    // Three paragraphs in four set a few words off in bold or italic.
    if (r.below(4) != 0) {
      d.runHere(d.charRuns, static_cast<uint8_t>(1 + r.below(2)));
      appendProse(d.text, r, 5 + r.below(20));
      d.runHere(d.charRuns, 0);
    }
    appendProse(d.text, r, 100 + r.below(500));
    d.text += "\r\n";
  }
  return d.build(kCharRecords, kLargeShape, kParaRecords, kLargeShape);
}

// As long documents are: a character run every 220 to 330 bytes, mostly
// plain with bold and italic between, a paragraph run for every paragraph
// and a page break every six paragraphs (a few KB).
std::vector<uint8_t> manyRunsMn0() {
  PagedDocument d(kMostPages - 1);
  Random r{7};
  for (uint32_t n = 0; d.text.size() < kLargeText; ++n) {
    if (n % 6 == 5) d.text += '\x0c';
    d.runHere(d.paraRuns, n % 20 == 0 ? 1 : 0);
    const size_t end = d.text.size() + 400 + r.below(400);
    while (d.text.size() < end) {
      const uint32_t pick = r.below(6);
      d.runHere(d.charRuns, static_cast<uint8_t>(pick < 4 ? 0 : pick - 3));
      appendProse(d.text, r, 220 + r.below(110));
    }
    d.text += "\r\n";
  }
  return d.build(kShortCharRecords, kShortCharShape, kParaRecords, kLargeShape);
}

// 64 MiB of paragraphs of about 70 bytes, default formatting throughout.
std::vector<uint8_t> plainMn0() {
  Random r{3};
  std::string text;
  text.reserve(kLargeText + 1024);
  while (text.size() < kLargeText) {
    appendProse(text, r, 60 + r.below(20));
    text += "\r\n";
  }
  text.pop_back();
  DocBuilder d;
  d.text(text).font(0, "Times New Roman");
  return d.build();
}

// A small letter: a few paragraphs under two fonts, a bold name, an italic
// phrase, tab stops for the address lines.
DocBuilder smallDocument(uint32_t n) {
  Random r{1000u + n};
  const bool fe06 = n % 2 == 1;
  DocBuilder d(fe06 ? msw::test::Variant::fe06 : msw::test::Variant::fe04);
  std::string text = fe06 ? "\r\n\r\n" : "";  // FE06 header and footer
  const uint32_t start = 256 + static_cast<uint32_t>(text.size());
  text += "\t\tTwelve Orchard Lane\r\n\t\tLittle Hinton\r\n";
  const uint32_t greeting = 256 + static_cast<uint32_t>(text.size());
  text += "Dear Mrs Whitaker,\r\n";
  // A tab stop at 2880 for the address, and the usual flag.
  std::vector<Run> paraRuns{Run::codes(start, {0x0F, 0x05, 0x00, 0x01, 0x40,
                                               0x0B, 0x01, 0x15, 0xF0, 0x00}),
                            Run::codes(greeting, {0x15, 0xF0, 0x00})};
  std::vector<Run> charRuns{Run::props(start, {0x00, 0x00, 0x00, 0x00, 0x18})};
  const uint32_t paragraphs = 3 + r.below(4);
  for (uint32_t p = 0; p < paragraphs; ++p) {
    const uint32_t at = 256 + static_cast<uint32_t>(text.size());
    paraRuns.push_back(Run::codes(at, {0x16, 0x78, 0x00, 0x15, 0xF0, 0x00}));
    appendProse(text, r, 150 + r.below(350));
    if (p == 1) {
      const uint32_t bold = 256 + static_cast<uint32_t>(text.size());
      charRuns.push_back(Run::props(bold, {0x01, 0x00, 0x00, 0x00, 0x18}));
      text += "Harvest Supper";
      const uint32_t back = 256 + static_cast<uint32_t>(text.size());
      charRuns.push_back(Run::props(back, {0x00, 0x00, 0x00, 0x00, 0x18}));
      text += " ";
    }
    appendProse(text, r, 50 + r.below(150));
    text += "\r\n";
  }
  const uint32_t closing = 256 + static_cast<uint32_t>(text.size());
  charRuns.push_back(Run::props(closing, {0x02, 0x00, 0x01, 0x00, 0x18}));
  text += "Yours sincerely,\r\nMargaret Ellis\r";
  d.text(text).font(0, "Times New Roman").font(1, "Arial");
  d.charPage(charRuns).paraPage(paraRuns);
  if (fe06) d.headerInText(256, 258).footerInText(258, 260);
  return d;
}

// Damaged in one of four ways: cut short, no known magic, an object anchor
// with no object table near the end, a second property page that is not
// there (the last two fail part way through the text).
std::vector<uint8_t> damagedDocument(uint32_t n) {
  DocBuilder d = smallDocument(n);
  std::vector<uint8_t> mn0 = d.build();
  switch ((n / kDamagedEvery) % 4) {
    case 0: {
      std::vector<uint8_t> file = msw::test::worksFile(mn0);
      file.resize(file.size() / 2);
      return file;
    }
    case 1:
      put16(mn0, 0, 0x4D5A);
      break;
    case 2:
      mn0[d.textEnd() - 20] = 7;
      break;
    default: {
      // A bin table of two pages whose second lies past the stream: the
      // text fails where the first page's last run starts.
      const uint32_t table = d.placement().charBinTable;
      std::vector<uint8_t> bins;
      append32(bins, 256);
      append32(bins, d.textEnd() - 30);
      append32(bins, d.textEnd());
      append16(bins,
               static_cast<uint16_t>(mn0[table + 8] | mn0[table + 9] << 8));
      append16(bins, 0xFFFF);
      put32(mn0, 46, static_cast<uint32_t>(mn0.size()));
      put16(mn0, 50, static_cast<uint16_t>(bins.size()));
      mn0.insert(mn0.end(), bins.begin(), bins.end());
      put32(mn0, 42, static_cast<uint32_t>(mn0.size()));
      break;
    }
  }
  return msw::test::worksFile(mn0);
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "bench_process: cannot write %s\n",
                 path.string().c_str());
    std::exit(1);
  }
}

// One paragraph of nothing but date fields: the most a writer can be made
// to hold for one paragraph, as each byte of input becomes a field.
std::vector<uint8_t> fieldsMn0() {
  std::string text(kFieldsText, '\x03');
  text += "\r\n";
  DocBuilder d;
  d.text(text);
  d.charPage({Run::props(256, {0x00, 0x00, 0x00, 0x00, 0x14})});
  return d.build();
}

int generate(const fs::path& dir) {
  fs::create_directories(dir / "batch");
  writeFile(dir / "large.wps", msw::test::worksFile(largeMn0()));
  writeFile(dir / "fields.wps", msw::test::worksFile(fieldsMn0()));
  writeFile(dir / "plain.wps", msw::test::worksFile(plainMn0()));
  writeFile(dir / "manyruns.wps", msw::test::worksFile(manyRunsMn0()));
  fs::create_directories(dir / "small");
  for (uint32_t n = 0; n < kSmallDocuments; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "doc-%04u.wps", n);
    writeFile(dir / "small" / name,
              msw::test::worksFile(smallDocument(n).build()));
  }
  std::ofstream damaged(dir / "batch" / "damaged.txt", std::ios::trunc);
  for (uint32_t n = 0; n < kBatchDocuments; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "doc-%05u.wps", n);
    if (n % kDamagedEvery == kDamagedEvery - 1) {
      writeFile(dir / "batch" / name, damagedDocument(n));
      damaged << name << '\n';
    } else {
      writeFile(dir / "batch" / name,
                msw::test::worksFile(smallDocument(n).build()));
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Runs

struct Config {
  std::string mswconv;
  fs::path data;
  fs::path out;
  int jobs = 0;
  int cores = 0;   // C of the speed aims; 0 = leave them out
  fs::path tmpfs;  // a directory on tmpfs for the batch there; "" = none
};
Config g_config;

using msw::bench::run;

std::vector<std::string> batchFiles() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(g_config.data / "batch")) {
    if (e.path().extension() == ".wps") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int64_t bytesOf(const std::vector<std::string>& files) {
  int64_t total = 0;
  for (const std::string& f : files) total += fs::file_size(f);
  return total;
}

void finish(benchmark::State& state, int64_t bytes, int64_t documents) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["documents_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * documents),
                         benchmark::Counter::kIsRate);
}

void BM_large_mswconv(benchmark::State& state) {
  const std::string input = (g_config.data / "large.wps").string();
  const fs::path out = g_config.out / "large.txt";
  for (auto _ : state) {
    const int status = run({g_config.mswconv, "-q", "-o", out.string(), input},
                           "/dev/null", g_config.out / "large.err");
    if (status != 0) state.SkipWithError("mswconv failed on large.wps");
  }
  finish(state, static_cast<int64_t>(fs::file_size(input)), 1);
}

void BM_large_cat(benchmark::State& state) {
  const std::string input = (g_config.data / "large.wps").string();
  for (auto _ : state) {
    if (run({"cat", input}, g_config.out / "large.copy", "/dev/null") != 0) {
      state.SkipWithError("cat failed");
    }
  }
  finish(state, static_cast<int64_t>(fs::file_size(input)), 1);
}

void BM_batch_mswconv(benchmark::State& state) {
  const std::vector<std::string> files = batchFiles();
  const fs::path out = g_config.out / "batch";
  fs::remove_all(out);
  std::vector<std::string> args{
      g_config.mswconv, "-q", "-j", std::to_string(g_config.jobs), "-o",
      out.string()};
  args.insert(args.end(), files.begin(), files.end());
  for (auto _ : state) {
    // 1: the damaged tenth fails, as it must.
    if (run(args, "/dev/null", g_config.out / "batch.err") != 1) {
      state.SkipWithError("mswconv did not report the damaged documents");
    }
  }
  finish(state, bytesOf(files), static_cast<int64_t>(files.size()));
}

void BM_batch_cat(benchmark::State& state) {
  const std::vector<std::string> files = batchFiles();
  std::vector<std::string> args{"cat"};
  args.insert(args.end(), files.begin(), files.end());
  for (auto _ : state) {
    if (run(args, g_config.out / "batch.copy", "/dev/null") != 0) {
      state.SkipWithError("cat failed");
    }
  }
  finish(state, bytesOf(files), static_cast<int64_t>(files.size()));
}

// The speed aims: whole runs on the 64 MiB documents, a batch of small ones
// with -j 1 and -j C into a directory and to standard output, and one small
// document beside cat of it.
std::vector<std::string> smallFiles() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(g_config.data / "small")) {
    if (e.path().extension() == ".wps") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void BM_aim_whole(benchmark::State& state, const std::string& name,
                  const std::string& format) {
  const std::string input = (g_config.data / (name + ".wps")).string();
  const fs::path out = g_config.out / ("aim-" + name + "." + format);
  for (auto _ : state) {
    if (run({g_config.mswconv, "-q", "-t", format, "--date", "2001-02-03", "-o",
             out.string(), input},
            "/dev/null", g_config.out / "aim-whole.err") != 0) {
      state.SkipWithError("mswconv failed");
    }
  }
  finish(state, static_cast<int64_t>(fs::file_size(input)), 1);
}

// cat of a large document into a file, as a conversion writes one.
void BM_aim_cat(benchmark::State& state, const std::string& name) {
  const std::string input = (g_config.data / (name + ".wps")).string();
  const fs::path out = g_config.out / ("aim-" + name + ".copy");
  for (auto _ : state) {
    if (run({"cat", input}, out, "/dev/null") != 0) {
      state.SkipWithError("cat failed");
    }
  }
  finish(state, static_cast<int64_t>(fs::file_size(input)), 1);
}

// Where a batch goes: a fresh directory on the output disk or on tmpfs
// (emptied between runs, untimed), the same directory again over the last
// run's outputs, or standard output.
enum class BatchTo { dir, again, tmpfs, stdout_ };

void BM_aim_batch(benchmark::State& state, BatchTo to, int jobs) {
  const std::vector<std::string> files = smallFiles();
  const fs::path dir = to == BatchTo::tmpfs ? g_config.tmpfs / "aim-batch"
                                            : g_config.out / "aim-batch";
  std::vector<std::string> args{g_config.mswconv, "-q", "-j",
                                std::to_string(jobs)};
  if (to != BatchTo::stdout_) {
    fs::remove_all(dir);
    args.insert(args.end(), {"-o", dir.string()});
  }
  args.insert(args.end(), files.begin(), files.end());
  const fs::path stdoutPath = to != BatchTo::stdout_
                                  ? fs::path("/dev/null")
                                  : g_config.out / "aim-batch.txt";
  for (auto _ : state) {
    if (to == BatchTo::dir || to == BatchTo::tmpfs) {
      state.PauseTiming();
      fs::remove_all(dir);
      fs::create_directories(dir);
      state.ResumeTiming();
    }
    if (run(args, stdoutPath, g_config.out / "aim-batch.err") != 0) {
      state.SkipWithError("mswconv failed on the small documents");
    }
  }
  if (to == BatchTo::tmpfs) fs::remove_all(dir);
  finish(state, bytesOf(files), static_cast<int64_t>(files.size()));
}

void BM_aim_small(benchmark::State& state, bool mswconv) {
  const std::string input = smallFiles().front();
  const fs::path out = g_config.out / "aim-small.txt";
  std::vector<std::string> args{"cat", input};
  if (mswconv) args = {g_config.mswconv, "-q", input};
  for (auto _ : state) {
    if (run(args, out, g_config.out / "aim-small.err") != 0) {
      state.SkipWithError("the small document failed");
    }
  }
  finish(state, static_cast<int64_t>(fs::file_size(input)), 1);
}

// -r over a chain of directories with a small document at every level:
// walked by handles, each level costs about the same however deep it lies
// (compare depth 250, 500 and 1,000).
void BM_deep_tree(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const fs::path root = g_config.out / ("deep-" + std::to_string(depth));
  const fs::path out = g_config.out / ("deep-out-" + std::to_string(depth));
  fs::remove_all(root);
  const std::string doc = smallFiles().front();
  fs::path dir = root;
  for (int i = 0; i < depth; ++i) {
    fs::create_directories(dir);
    fs::copy_file(doc, dir / "l.wps");
    dir /= "d";
  }
  const std::vector<std::string> args{
      g_config.mswconv, "-q", "-r", "-o", out.string(), root.string()};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    if (run(args, "/dev/null", g_config.out / "deep.err") != 0) {
      state.SkipWithError("mswconv failed on the deep tree");
    }
  }
  finish(state, static_cast<int64_t>(fs::file_size(doc)) * depth, depth);
  fs::remove_all(root);
  fs::remove_all(out);
}

void registerAims() {
  auto add = [](const std::string& name, auto&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), args...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  // Every large document as text, HTML and Markdown, each beside cat of it.
  for (const char* doc : {"large", "plain", "manyruns"}) {
    for (const char* format : {"text", "html", "markdown"}) {
      add(std::string("BM_aim_whole_") + format + "/" + doc, BM_aim_whole,
          std::string(doc), std::string(format));
    }
    add(std::string("BM_aim_cat/") + doc, BM_aim_cat, std::string(doc));
  }
  const std::pair<BatchTo, const char*> places[] = {
      {BatchTo::dir, "dir"},
      {BatchTo::again, "again"},
      {BatchTo::tmpfs, "tmpfs"},
      {BatchTo::stdout_, "stdout"}};
  for (const auto& [to, where] : places) {
    if (to == BatchTo::tmpfs && g_config.tmpfs.empty()) continue;
    for (int jobs : {1, g_config.cores}) {
      add(std::string("BM_aim_batch_") + where + "/j" + std::to_string(jobs),
          BM_aim_batch, to, jobs);
      if (g_config.cores == 1) break;
    }
  }
  for (int depth : {250, 500, 1000}) {
    benchmark::RegisterBenchmark("BM_deep_tree", BM_deep_tree)
        ->Arg(depth)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  add("BM_aim_small_mswconv", BM_aim_small, true);
  add("BM_aim_small_cat", BM_aim_small, false);
}

BENCHMARK(BM_large_mswconv)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(BM_large_cat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_batch_mswconv)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(BM_batch_cat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

bool option(const char* arg, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "generate") == 0) {
    return generate(argv[2]);
  }
  std::vector<char*> rest{argv[0]};
  std::string value;
  for (int i = 1; i < argc; ++i) {
    if (option(argv[i], "--mswconv", value)) {
      g_config.mswconv = value;
    } else if (option(argv[i], "--data", value)) {
      g_config.data = value;
    } else if (option(argv[i], "--out", value)) {
      g_config.out = value;
    } else if (option(argv[i], "--jobs", value)) {
      g_config.jobs = std::atoi(value.c_str());
    } else if (option(argv[i], "--tmpfs", value)) {
      g_config.tmpfs = value;
    } else if (option(argv[i], "--cores", value)) {
      g_config.cores = std::atoi(value.c_str());
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_config.mswconv.empty() || g_config.data.empty() ||
      g_config.out.empty()) {
    std::fprintf(stderr,
                 "usage: bench_process generate DIR\n"
                 "       bench_process --mswconv=PATH --data=DIR --out=DIR "
                 "[--jobs=N] [--cores=C] [--tmpfs=DIR] [benchmark flags]\n");
    return 2;
  }
  if (g_config.jobs <= 0) {
    g_config.jobs =
        static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  fs::create_directories(g_config.out);
  if (g_config.cores > 0) registerAims();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::AddCustomContext("jobs", std::to_string(g_config.jobs));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
