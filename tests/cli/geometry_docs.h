// Documents whose layout values are valid but cannot be printed as they
// stand: columns wider than the page, indents off its edge, a text area too
// small, spacing and type taller than the page; and documents of random
// valid values from a fixed seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "composer/wps_composer.h"

namespace msw::test {

struct GeometryDoc {
  std::string name;
  tools::DocumentContent content;
};

// Words enough to fill pages, from a short list.
inline std::string geometryWords(std::mt19937& random, int count) {
  static const char* const kWords[] = {
      "archive", "letter",  "margin", "column",   "quarterly", "report",
      "the",     "of",      "and",    "printing", "harvest",   "meadow",
      "river",   "station", "window", "garden",   "yesterday", "paper"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
  }
  return text;
}

inline tools::DocumentContent geometryBase() {
  tools::DocumentContent doc;
  doc.variant = tools::Variant::fe04;
  doc.fonts = {{0, "Times New Roman"}};
  return doc;
}

inline void setPage(tools::DocumentContent& doc, uint16_t width,
                    uint16_t height, uint16_t left, uint16_t right,
                    uint16_t top, uint16_t bottom) {
  doc.layout[MN0_LAYOUT_MARGIN_TOP] = top;
  doc.layout[MN0_LAYOUT_MARGIN_BOTTOM] = bottom;
  doc.layout[MN0_LAYOUT_MARGIN_LEFT] = left;
  doc.layout[MN0_LAYOUT_MARGIN_RIGHT] = right;
  doc.layout[MN0_LAYOUT_PAGE_HEIGHT] = height;
  doc.layout[MN0_LAYOUT_PAGE_WIDTH] = width;
}

inline void setColumns(tools::DocumentContent& doc, unsigned count,
                       uint16_t gap) {
  doc.columnWord = static_cast<uint16_t>(MN0_COLUMNS_ON_BIT |
                                         count << MN0_COLUMN_COUNT_SHIFT);
  doc.columnSpacing = gap;
}

// The fixed cases, then `randomCount` documents of random valid values.
inline std::vector<GeometryDoc> geometryDocs(int randomCount) {
  std::vector<GeometryDoc> docs;
  std::mt19937 random(20240305);
  tools::CharFormat plain{0, 12};
  {
    // Ten columns 22 inches apart on a letter page.
    GeometryDoc d{"ten-columns-wide-gap", geometryBase()};
    setColumns(d.content, 10, 31680);
    for (int i = 0; i < 40; ++i) {
      d.content.body.run(geometryWords(random, 28), plain)
          .endParagraph(tools::ParaFormat{});
    }
    docs.push_back(std::move(d));
  }
  {
    GeometryDoc d{"first-line-far-left", geometryBase()};
    tools::ParaFormat f;
    f.firstLine = -31680;
    d.content.body.run(geometryWords(random, 21), plain).endParagraph(f);
    docs.push_back(std::move(d));
  }
  {
    GeometryDoc d{"indents-past-both-sides", geometryBase()};
    tools::ParaFormat f;
    f.leftIndent = 31680;
    f.rightIndent = 31680;
    f.firstLine = 31680;
    for (int i = 0; i < 5; ++i) {
      d.content.body.run(geometryWords(random, 30), plain).endParagraph(f);
    }
    docs.push_back(std::move(d));
  }
  {
    // The smallest page with the widest margins, a header and a footer.
    GeometryDoc d{"small-page-wide-margins", geometryBase()};
    setPage(d.content, 2880, 2880, 960, 960, 720, 720);
    d.content.headerBlock = "Running head &p";
    d.content.footerBlock = "Folio &p";
    for (int i = 0; i < 6; ++i) {
      d.content.body.run(geometryWords(random, 20), plain)
          .endParagraph(tools::ParaFormat{});
    }
    docs.push_back(std::move(d));
  }
  {
    GeometryDoc d{"spacing-taller-than-page", geometryBase()};
    tools::ParaFormat f;
    f.spaceBefore = 31680;
    f.spaceAfter = 31680;
    for (int i = 0; i < 6; ++i) {
      d.content.body.run(geometryWords(random, 15), plain).endParagraph(f);
    }
    docs.push_back(std::move(d));
  }
  {
    GeometryDoc d{"type-taller-than-page", geometryBase()};
    setPage(d.content, 5760, 4320, 720, 720, 720, 720);
    tools::CharFormat huge{0, 255};
    for (int i = 0; i < 4; ++i) {
      d.content.body.run(geometryWords(random, 3), huge)
          .endParagraph(tools::ParaFormat{});
    }
    docs.push_back(std::move(d));
  }
  for (int n = 0; n < randomCount; ++n) {
    auto between = [&](int low, int high) {
      return static_cast<int>(low + random() % (high - low + 1));
    };
    GeometryDoc d{"random-" + std::to_string(n), geometryBase()};
    const int width = between(2880, 31680);
    const int height = between(2880, 31680);
    setPage(d.content, static_cast<uint16_t>(width),
            static_cast<uint16_t>(height),
            static_cast<uint16_t>(between(0, width / 3)),
            static_cast<uint16_t>(between(0, width / 3)),
            static_cast<uint16_t>(between(0, height / 4)),
            static_cast<uint16_t>(between(0, height / 4)));
    if (random() % 2 == 0) {
      setColumns(d.content, static_cast<unsigned>(between(1, 15)),
                 static_cast<uint16_t>(between(0, 31680)));
    }
    if (random() % 3 == 0) d.content.headerBlock = "Head &p";
    if (random() % 3 == 0) d.content.footerBlock = "Foot &d";
    const int paragraphs = between(3, 12);
    for (int i = 0; i < paragraphs; ++i) {
      tools::ParaFormat f;
      if (random() % 2 == 0) {
        f.leftIndent = static_cast<uint16_t>(between(0, 31680));
        f.rightIndent = static_cast<uint16_t>(between(0, 31680));
        f.firstLine = static_cast<int16_t>(between(-31680, 31680));
      }
      if (random() % 2 == 0) {
        f.spaceBefore = static_cast<uint16_t>(between(0, 31680));
        f.spaceAfter = static_cast<uint16_t>(between(0, 31680));
      }
      tools::CharFormat c{0, static_cast<uint8_t>(between(1, 255))};
      d.content.body.run(geometryWords(random, between(5, 40)), c)
          .endParagraph(f);
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

}  // namespace msw::test
