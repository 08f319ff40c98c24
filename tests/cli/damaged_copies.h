// Damaged copies of documents like real ones, for the salvage tests and the
// recovery figure: letter-like documents of varied words and formatting,
// cut short, with bits flipped in their tables, or with broken chains; and
// the in-process conversion and word comparison they are judged by.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "composer/wps_composer.h"
#include "container/cfb_image.h"
#include "container/cfb_writer.h"
#include "host/archive/conversion.h"
#include "host/tokens/document_driver.h"
#include "host/writers/writer.h"
#include "mswreader/abi.h"

namespace msw::test::damaged {

// A document of `paragraphs` paragraphs of ordinary words under changing
// fonts, sizes and attributes, with tab stops, indents and date fields, and
// a header and footer stored the way each variant stores them.
inline tools::DocumentContent realLike(uint32_t seed, tools::Variant variant,
                                       int paragraphs) {
  static const char* const kWords[] = {
      "the",       "shop",       "letter",   "order",       "books",
      "of",        "and",        "we",       "have",        "received",
      "your",      "list",       "titles",   "edition",     "binding",
      "copy",      "price",      "delivery", "March",       "Bath",
      "dealer",    "shelves",    "cloth",    "spine",       "pages",
      "clean",     "sound",      "first",    "volume",      "catalogue",
      "postage",   "invoice",    "payment",  "thank",       "you",
      "for",       "a",          "to",       "in",          "with",
      "is",        "are",        "which",    "kindly",      "enclosed",
      "sincerely", "Portsmouth", "lane",     "antiquarian", "secondhand",
      "request",   "reply",      "account",  "week"};
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  tools::DocumentContent doc;
  doc.variant = variant;
  doc.fonts = {{0, "Times New Roman"}, {1, "Arial"}, {2, "Courier New"}};
  tools::ParaFormat headerPara;
  headerPara.flag = 240;
  headerPara.tabs = {{4320, tools::TabKind::centre, 0},
                     {8640, tools::TabKind::right, 0}};
  if (variant == tools::Variant::fe06) {
    tools::CharFormat small;
    small.points = 9;
    doc.header.run("Harbour Lane Books", small).endParagraph(headerPara);
    doc.footer.run(std::string("Page ") + tools::kPageNumber, small)
        .endParagraph(headerPara);
  } else {
    doc.headerBlock = "Harbour Lane Books";
    doc.footerBlock = "Page &p";
  }
  for (int p = 0; p < paragraphs; ++p) {
    tools::ParaFormat para;
    para.align = static_cast<tools::Align>(pick(4));
    para.firstLine = pick(3) == 0 ? 720 : 0;
    para.spaceAfter = pick(2) == 0 ? 120 : 0;
    if (pick(5) == 0) para.tabs = {{7920, tools::TabKind::right, '.'}};
    const size_t words = 6 + pick(40);
    for (size_t w = 0; w < words;) {
      tools::CharFormat f;
      f.font = static_cast<uint8_t>(pick(3));
      f.points = static_cast<uint8_t>(9 + 2 * pick(4));
      f.bold = pick(6) == 0;
      f.italic = pick(7) == 0;
      f.underline = pick(11) == 0;
      f.colour = pick(9) == 0 ? 10 : 0;
      std::string run;
      for (size_t k = 0, n = 1 + pick(8); k < n && w < words; ++k, ++w) {
        run += kWords[pick(std::size(kWords))];
        run += pick(15) == 0 ? "\t" : " ";
      }
      if (pick(40) == 0) run += tools::kDate;
      doc.body.run(run, f);
    }
    doc.body.endParagraph(para);
  }
  return doc;
}

struct Document {
  std::string name;
  std::vector<uint8_t> file;
};

// The documents the damage is done to: small and large ones of both
// variants (small ones keep "MN0" in the mini stream).
inline std::vector<Document> realLikeDocuments() {
  return {
      {"works4-small",
       tools::composeDocument(realLike(1, tools::Variant::fe06, 12))},
      {"works4-large",
       tools::composeDocument(realLike(2, tools::Variant::fe06, 160))},
      {"works3-small",
       tools::composeDocument(realLike(3, tools::Variant::fe04, 10))},
      {"works3-large",
       tools::composeDocument(realLike(4, tools::Variant::fe04, 90))},
  };
}

inline uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The file cut to `share` of its length.
inline std::vector<uint8_t> truncated(const std::vector<uint8_t>& file,
                                      double share) {
  size_t keep = static_cast<size_t>(static_cast<double>(file.size()) * share);
  return {file.begin(), file.begin() + static_cast<long>(keep)};
}

// "MN0" of a sound file, as the test builder laid it out: its entry's start
// and size, with the sectors (or mini sectors) of its chain.
struct Mn0Chain {
  bool mini = false;
  std::vector<uint32_t> units;
  size_t size = 0;
};

inline Mn0Chain mn0Chain(const CfbImage& image) {
  Mn0Chain c;
  c.size = image.u32(image.entry("MN0") + 0x78);
  c.mini = c.size < 4096;
  uint32_t unit = image.start("MN0");
  for (size_t n = 0; unit < 0xFFFFFFFAu && n < image.bytes.size(); ++n) {
    c.units.push_back(unit);
    unit = c.mini ? image.miniNext(unit) : image.next(unit);
  }
  return c;
}

// The file with `count` bits flipped at random in the tables of "MN0" (what
// follows the text), the compound file itself left sound.
inline std::vector<uint8_t> tablesFlipped(const std::vector<uint8_t>& file,
                                          int count, uint32_t seed) {
  CfbImage image(file);
  Mn0Chain chain = mn0Chain(image);
  const size_t unitBytes = chain.mini ? 64 : image.sectorBytes();
  const size_t miniBase = image.sectorAt(image.u32(image.entry(0) + 0x74));
  auto fileOffset = [&](size_t streamOffset) {
    size_t unit = chain.units[streamOffset / unitBytes];
    size_t within = streamOffset % unitBytes;
    // The mini stream of these files is one contiguous run.
    return chain.mini ? miniBase + unit * 64 + within
                      : image.sectorAt(static_cast<uint32_t>(unit)) + within;
  };
  std::vector<uint8_t> header(256);
  for (size_t i = 0; i < 256; ++i) header[i] = image.bytes[fileOffset(i)];
  const size_t textEnd = 256 + (u32(header, 38) - 1 - u32(header, 34));
  std::mt19937 rng(seed);
  for (int k = 0; k < count && textEnd < chain.size; ++k) {
    size_t at = textEnd + rng() % (chain.size - textEnd);
    image.bytes[fileOffset(at)] ^= static_cast<uint8_t>(1u << (rng() % 8));
  }
  return image.bytes;
}

// The file with the chain of "MN0" broken after `share` of its units: the
// link there loops back to the start, or runs into a free sector.
inline std::vector<uint8_t> chainBroken(const std::vector<uint8_t>& file,
                                        double share, bool loop) {
  CfbImage image(file);
  Mn0Chain chain = mn0Chain(image);
  size_t at =
      static_cast<size_t>(static_cast<double>(chain.units.size()) * share);
  at = std::min(at, chain.units.size() - 1);
  uint32_t to = loop ? chain.units[0] : 0xFFFFFFFFu;
  if (chain.mini) {
    image.setMiniNext(chain.units[at], to);
  } else {
    image.setNext(chain.units[at], to);
  }
  return image.bytes;
}

struct Converted {
  host::DriverResult result;
  std::string text;
};

// The text rendering, converted in-process as mswconv converts it.
inline Converted convert(const host::ReaderPlugin& plugin,
                         const std::vector<uint8_t>& file, bool salvage) {
  host::DocumentSource source;
  source.inMemory = true;
  source.memory = file;
  host::WriterOptions options;
  options.date = "2000-01-02";
  host::StringOutput out;
  auto writer = host::makeWriter(host::Format::text, options, out);
  host::DriverOptions driver =
      host::driverOptionsFor(host::Format::text, options);
  driver.salvage = salvage;
  Converted c;
  c.result = host::convertDocument(plugin, source, *writer, driver);
  writer->flush();
  if (c.result.ok()) c.text = std::move(out.text);
  return c;
}

// Maximal runs of non-space characters.
inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' ||
        ch == '\v') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(ch);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Length of the longest common subsequence of two word lists.
inline size_t commonWords(const std::vector<std::string>& a,
                          const std::vector<std::string>& b) {
  std::vector<size_t> row(b.size() + 1, 0);
  for (const std::string& x : a) {
    size_t diagonal = 0;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace msw::test::damaged
