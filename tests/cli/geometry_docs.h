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
  {
    // Two columns (held from ten, 25447 twips apart) on a page 22 inches
    // tall with a bottom margin of 4.5 inches and a footer: the office suite
    // dropped lines at a column's foot there when the columns were the
    // page's. Its words as they came, since where the lines fall matters;
    // none drawn here, so the random documents below stay as they were.
    GeometryDoc d{"tall-page-columns-footer", geometryBase()};
    setPage(d.content, 6518, 31534, 2067, 465, 2596, 6547);
    setColumns(d.content, 10, 25447);
    d.content.footerBlock = "Foot &d";
    struct Para {
      uint16_t left, right;
      int16_t firstLine;
      uint16_t before, after;
      uint8_t size;
      const char* text;
    };
    static const Para kParas[] = {
        {8240, 12885, 18614, 0, 0, 78,
         "column paper harvest quarterly paper station yesterday letter column "
         "the and of quarterly letter margin letter archive margin river "
         "margin of margin archive column report printing archive report "
         "garden yesterday margin harvest printing report station"},
        {0, 0, 0, 20797, 11923, 38,
         "letter letter meadow yesterday yesterday report letter station "
         "archive report harvest letter report station the river report "
         "station meadow report and station river and the quarterly margin "
         "paper letter meadow archive paper window letter"},
        {31536, 28582, -30228, 30229, 14747, 32,
         "station margin station report harvest the quarterly printing paper "
         "yesterday margin the river margin archive river harvest harvest "
         "letter letter harvest letter report station archive archive and "
         "quarterly station garden printing and harvest"},
        {0, 0, 0, 25608, 26123, 101,
         "column printing printing the station meadow station meadow window "
         "yesterday window"},
        {5394, 26832, -23645, 0, 0, 109,
         "archive margin garden letter report printing paper report letter "
         "paper margin archive margin paper meadow of the column the printing "
         "margin archive quarterly paper harvest report paper"},
        {0, 0, 0, 0, 0, 29,
         "and garden and and meadow station garden column river printing "
         "harvest garden and"},
        {3498, 6903, -17283, 21425, 7656, 24,
         "letter margin yesterday letter the yesterday of printing river paper "
         "station meadow paper printing station harvest yesterday meadow "
         "column yesterday garden archive river letter of report harvest "
         "margin river meadow archive river margin column paper"},
        {0, 0, 0, 27131, 18071, 43,
         "quarterly archive the yesterday the and the column station report "
         "column column quarterly window report meadow the of"},
        {24309, 6182, 684, 0, 0, 70,
         "letter column the of archive archive window river river column of "
         "window garden station harvest meadow column and quarterly printing "
         "station yesterday of river"},
        {5712, 21454, -25277, 3334, 13841, 42,
         "the of harvest yesterday quarterly margin paper harvest report the "
         "column meadow window garden yesterday station the and garden column "
         "yesterday margin window window"}};
    for (const Para& p : kParas) {
      tools::ParaFormat f;
      f.leftIndent = p.left;
      f.rightIndent = p.right;
      f.firstLine = p.firstLine;
      f.spaceBefore = p.before;
      f.spaceAfter = p.after;
      d.content.body.run(p.text, tools::CharFormat{0, p.size}).endParagraph(f);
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
