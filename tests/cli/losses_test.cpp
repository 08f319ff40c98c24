// Whatever a conversion does not carry over is said: a lost object makes the
// result partial, in every format that carries objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "cli_harness.h"
#include "fixtures.h"

namespace msw::test {
namespace {

// picture.wps cut at 10,000 bytes: its picture's stream no longer opens.
fs::path cutPicture(const Scratch& s) {
  std::string bytes = readFile(examplesDir() / "picture.wps");
  fs::path cut = s / "picture-cut.wps";
  writeFile(cut, bytes.substr(0, 10000));
  return cut;
}

TEST(LossesTest, AnObjectThatCannotBeReadMakesTheResultPartial) {
  Scratch s("losses_object");
  const fs::path cut = cutPicture(s);
  const std::string loss = "object 0 could not be read: it cannot be opened";
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"-t html -o out.html", 3},
      {"-t odt -o out.odt", 3},
      {"-t docx -o out.docx", 3},
      {"-t json -o out.json", 3},
      {"-t text --extract-objects objects -o out.txt", 3},
      {"-t markdown --extract-objects objects -o out.md", 3},
      // Text carries no objects: nothing of it is lost.
      {"-t text -o out.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = s.run(c.args + " --manifest m.jsonl " + quote(cut.string()));
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string manifest = readFile(s / "m.jsonl");
    if (c.status == 3) {
      EXPECT_NE(r.err.find("warning: converted in part: " + loss),
                std::string::npos)
          << r.err;
      EXPECT_NE(manifest.find("\"status\":\"partial\",\"reason\":\"" + loss),
                std::string::npos)
          << manifest;
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(manifest.find("\"status\":\"converted\""), std::string::npos)
          << manifest;
    }
    // Said even when quiet.
    r = s.run("-q " + c.args + " " + quote(cut.string()));
    EXPECT_EQ(r.err.find(loss) != std::string::npos, c.status == 3) << r.err;
  }
  // The whole picture is no loss.
  RunResult r = s.run("-t odt -o whole.odt " +
                      quote((examplesDir() / "picture.wps").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// The reason --info gives for a damaged file is the one its conversion
// gives: both come from one look at the container. Every 100-byte stretch
// of letter-works3.wps inverted in turn, its directory (bytes 1,200 to
// 1,299) among them.
TEST(LossesTest, InfoAndConversionGiveTheSameReason) {
  Scratch s("losses_agree");
  const std::string letter = readFile(examplesDir() / "letter-works3.wps");
  int damaged = 0;
  for (size_t at = 0; at < letter.size(); at += 100) {
    SCOPED_TRACE(at);
    std::string bytes = letter;
    for (size_t i = at; i < at + 100 && i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(~bytes[i]);
    }
    fs::path copy = s / "inverted.wps";
    writeFile(copy, bytes);
    RunResult info = s.run("--info inverted.wps");
    RunResult conversion = s.run("-q inverted.wps");
    if (conversion.status == 0) {
      EXPECT_NE(info.out.find("\"reason\":null"), std::string::npos)
          << info.out;
      continue;
    }
    ++damaged;
    const std::string prefix = "mswconv: inverted.wps: ";
    ASSERT_EQ(conversion.err.rfind(prefix, 0), 0u) << conversion.err;
    std::string reason = conversion.err.substr(prefix.size());
    reason.erase(reason.find('\n'));
    std::string quoted;
    for (char c : reason) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    EXPECT_NE(info.out.find("\"reason\":\"" + quoted + "\""), std::string::npos)
        << info.out << "\n"
        << reason;
    if (at == 1500) {
      // Its "MN0" entry is damaged, not missing: no later Works version.
      EXPECT_NE(info.out.find("\"kind\":\"damaged\""), std::string::npos)
          << info.out;
    }
  }
  EXPECT_GT(damaged, 0);
}

// A fill that fails says why: the damage where it shows, else where the
// reader stopped; header and footer failures too.
TEST(LossesTest, AFailedFillSaysWhatLiesBehindIt) {
  Scratch s("losses_fill");
  struct Case {
    const char* name;
    std::vector<uint8_t> document;
    const char* args;
    int status;
    const char* says;
  };
  tools::DocumentContent anchors = simpleContent(
      std::string("A picture ") + tools::kObject + " that is not there");
  tools::DocumentContent block = simpleContent("Body", tools::Variant::fe04);
  block.headerBlock = "Running head";
  tools::DocumentContent footer = simpleContent("Body", tools::Variant::fe04);
  footer.footerBlock = "Folio";
  const Case cases[] = {
      {"anchor-past-table", tools::composeDocument(anchors), "", 1,
       "conversion failed at 0 percent: the text holds 1 object anchors, but "
       "the document has no object table"},
      {"header-block-past-end",
       patchedDocument(block,
                       [](std::vector<uint8_t>& mn0) {
                         tools::putU32(mn0, MN0_HDR_HEADER_BLOCK_OFFSET,
                                       0x00F00000);
                       }),
       "--headers", 3,
       "warning: converted in part: conversion of the header failed at 0 "
       "percent: the header block lies past the end of the document"},
      {"header-block-past-end-alone",
       patchedDocument(block,
                       [](std::vector<uint8_t>& mn0) {
                         tools::putU32(mn0, MN0_HDR_HEADER_BLOCK_OFFSET,
                                       0x00F00000);
                       }),
       "-t raw --stream header", 1,
       "conversion of the header failed at 0 percent: the header block lies "
       "past the end of the document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path in = s / (std::string(c.name) + ".wps");
    writeFile(in, c.document);
    RunResult r = s.run(std::string(c.args) + " -o out " + quote(in.string()));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// Salvage keeps the text before the point where the first fill fails, and
// a salvage that recovers nothing is a failure; each clause said once.
TEST(LossesTest, SalvageKeepsTheTextBeforeTheFailureOrFails) {
  Scratch s("losses_salvage");
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  // An object's anchor with no object table stops every fill at it.
  writeFile(
      s / "late.wps",
      tools::composeDocument(simpleContent(words + tools::kObject + " after")));
  writeFile(s / "first.wps", tools::composeDocument(simpleContent(
                                 std::string(1, tools::kObject) + " after")));
  RunResult late = s.run("--salvage --manifest m.jsonl late.wps");
  EXPECT_EQ(late.status, 3) << late.err;
  EXPECT_EQ(late.out, words + "\n");
  EXPECT_EQ(late.out.find("after"), std::string::npos);
  const std::string cause =
      "conversion failed at 0 percent: the text holds 1 object anchors, but "
      "the document has no object table";
  size_t at = late.err.find(cause);
  ASSERT_NE(at, std::string::npos) << late.err;
  EXPECT_EQ(late.err.find(cause, at + 1), std::string::npos) << late.err;
  // The copy keeps its formatting: nothing the copies tried before it left
  // out is said to be lost.
  EXPECT_EQ(late.err.find("left out so that"), std::string::npos) << late.err;
  EXPECT_NE(late.err.find("the text from byte " + std::to_string(words.size()) +
                          " on is left out"),
            std::string::npos)
      << late.err;
  EXPECT_NE(readFile(s / "m.jsonl").find("\"status\":\"partial\""),
            std::string::npos);

  RunResult first =
      s.run("--salvage --manifest m.jsonl -o first.txt first.wps");
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.err.find("nothing of its text could be recovered"),
            std::string::npos)
      << first.err;
  EXPECT_FALSE(fs::exists(s / "first.txt"));
  EXPECT_NE(readFile(s / "m.jsonl").find("\"status\":\"failed\""),
            std::string::npos);
}

// A date field in DOCX takes its short form: a document of nothing but
// date fields (16 Mi of them fit a 16 MiB input) stays far below the 4 GiB
// of a ZIP entry.
TEST(LossesTest, DocxDateFieldsAreShort) {
  Scratch s("losses_dates");
  auto sizeOfBody = [&s](int fields) {
    std::string text(static_cast<size_t>(fields), tools::kDate);
    writeFile(s / "dates.wps",
              tools::composeDocument(simpleContent("Dated " + text)));
    RunResult r = s.run("--date 2024-03-05 -o dates.docx dates.wps");
    EXPECT_EQ(r.status, 0) << r.err;
    FILE* p = popen(("python3 -c \"import zipfile,sys; print(zipfile.ZipFile("
                     "sys.argv[1]).getinfo('word/document.xml').file_size)\" " +
                     quote((s / "dates.docx").string()))
                        .c_str(),
                    "r");
    long size = -1;
    if (p != nullptr) {
      if (std::fscanf(p, "%ld", &size) != 1) size = -1;
      pclose(p);
    }
    return size;
  };
  const long none = sizeOfBody(0);
  const long many = sizeOfBody(4000);
  ASSERT_GT(none, 0);
  const long each = (many - none) / 4000;
  RecordProperty("bytesPerDateField", static_cast<int>(each));
  // 16 Mi of them at this size: well under 4 GiB.
  EXPECT_LT(each, 160) << each;
  EXPECT_LT(static_cast<uint64_t>(each) << 24, uint64_t{3} << 30);
}

}  // namespace
}  // namespace msw::test
