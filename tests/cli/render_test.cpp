// Every writer on the examples against golden files; HTML read by a real
// parser and by headless Chromium; a hostile document; the examples kept up
// to date with their generator.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli_harness.h"
#include "composer/examples.h"
#include "fixtures.h"

namespace msw::test {
namespace {

// These tests hold mswconv's renderings against three references: stored golden files, the text
// rendering of the same document, and the DOM Chromium builds. The HTML tests write a .txt and a
// .html under the document's stem in a scratch directory, then hand both to checkHtml, where an
// empty result means success. hostileDocument feeds both the parser test and the browser test. The
// fixed date in kDate keeps output that shows a date the same from run to run.
const std::string kDate = "--date 2000-01-02 ";

// Looks at the first character alone: "1" and "10" turn updating on, while unset, empty, "0" and
// "true" leave it off.
bool updatingGoldens() {
  const char* update = std::getenv("MSW_UPDATE_GOLDEN");
  return update != nullptr && *update == '1';
}

TEST(ExamplesTest, CommittedExamplesMatchTheirGenerator) {
  for (const auto& file : tools::buildExamples()) {
    std::string committed = readFile(examplesDir() / file.name);
    // Comparing inside EXPECT_TRUE keeps whole binary files out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(committed == std::string(file.bytes.begin(), file.bytes.end()))
        << "examples/" << file.name
        << " is out of date: run bash tools/make-examples.sh";
  }
}

TEST(GoldenTest, EveryFormatOfEveryExample) {
  // args goes between the date and the input path, so an empty string tests the default format;
  // golden is a file name under goldenDir().
  struct Case {
    const char* example;
    const char* args;
    const char* golden;
  };
  const Case cases[] = {
      {"letter.wps", "", "letter.txt"},
      {"letter.wps", "--headers", "letter.headers.txt"},
      {"letter.wps", "-t html", "letter.html"},
      {"letter.wps", "-t markdown", "letter.md"},
      {"letter.wps", "-t trace", "letter.trace"},
      {"letter.wps", "-t raw", "letter.raw"},
      {"letter.wps", "-t raw --stream header", "letter.header.raw"},
      {"letter-works3.wps", "--headers", "letter-works3.headers.txt"},
      {"letter-works3.wps", "-t html", "letter-works3.html"},
      {"letter-works3.wps", "-t markdown --headers", "letter-works3.md"},
      {"letter-works3.wps", "-t trace", "letter-works3.trace"},
      {"letter-works3.wps", "-t raw", "letter-works3.raw"},
      {"picture.wps", "", "picture.txt"},
      {"picture.wps", "-t html", "picture.html"},
      {"picture.wps", "-t markdown", "picture.md"},
      {"picture.wps", "-t trace", "picture.trace"},
      {"picture.wps", "-t raw", "picture.raw"},
  };
  Scratch s("golden");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    RunResult r = s.run(kDate + c.args + " " +
                        quote((examplesDir() / c.example).string()));
    // Fatal, so that in update mode a failed conversion cannot overwrite its golden; the cases
    // after it are not run.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    fs::path golden = goldenDir() / c.golden;
    // The write comes before the comparison, so an updating run reads back what it just wrote and
    // matches; only a run without the variable tests anything against the stored file.
    if (updatingGoldens()) writeFile(golden, r.out);
    EXPECT_TRUE(r.out == readFile(golden))
        << "differs from tests/cli/golden/" << c.golden
        << " (MSW_UPDATE_GOLDEN=1 rewrites the goldens)";
  }
}

// check_html.py on a page, and on its text against the text rendering.
std::string checkHtml(const fs::path& page, const fs::path& text) {
  std::string command =
      "python3 " + quote((sourceDir() / "tests/cli/check_html.py").string()) +
      " " + quote(page.string()) + " " + quote(text.string()) + " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  int status = pclose(p);
  // Callers take an empty string as success, so a checker that fails silently needs a message of
  // its own. Output with a zero status still counts as a failure.
  if (status != 0 && out.empty()) out = "check_html.py failed to run";
  return out;
}

// A document whose text, font names and fields try every way out of the
// page: element and attribute injection, CSS escapes, script URLs.
std::vector<uint8_t> hostileDocument() {
  tools::DocumentContent doc;
  doc.variant = tools::Variant::fe06;
  // The three names attack different contexts: the first closes a quoted attribute, the second
  // closes a CSS string and its rule, the third uses CSS backslash escapes and then ends the style
  // element. The alert numbers differ throughout the document, so one that gets through points to
  // its source.
  doc.fonts = {{0, "\"><script>alert(1)</script>"},
               {1, "x');}*{background:url(javascript:alert(2))}"},
               {2, "\\\"\\27 </style><img src=x onerror=alert(3)>"}};
  tools::CharFormat f0, f1, f2;
  f1.font = 1;
  f2.font = 2;
  f2.bold = true;
  doc.header.run("<b onclick=\"alert(4)\">head</b>", f0)
      .endParagraph(tools::ParaFormat{});
  doc.body.run("<script>alert(5)</script> & &amp; \"quoted\" 'single'", f0)
      .endParagraph(tools::ParaFormat{});
  // Two runs with different fonts share this paragraph, so the second and third font names are
  // both in use in the body.
  doc.body.run("</p></main><iframe src=\"javascript:alert(6)\">", f1)
      .run(std::string(1, tools::kTab) + "]]><!-- -->", f2)
      .endParagraph(tools::ParaFormat{});
  // Input for the Markdown check: the asterisks and the tag need escaping, while the # stands in
  // mid-line, where it starts no heading.
  doc.body.run("*not emphasis* # not a heading <i>", f0)
      .endParagraph(tools::ParaFormat{});
  return tools::composeDocument(doc);
}

TEST(HtmlTest, PagesParseCleanlyAndReadAsTheTextRendering) {
  Scratch s("html");
  writeFile(s / "hostile.wps", hostileDocument());
  std::vector<fs::path> documents = {
      examplesDir() / "letter.wps", examplesDir() / "letter-works3.wps",
      examplesDir() / "picture.wps", s / "hostile.wps"};
  for (const fs::path& doc : documents) {
    SCOPED_TRACE(doc.filename().string());
    std::string stem = doc.stem().string();
    // The relative output names land in the scratch directory, and with no -t the .txt extension
    // gives the text rendering.
    RunResult text =
        s.run(kDate + "-o " + stem + ".txt " + quote(doc.string()));
    RunResult html =
        s.run(kDate + "-t html -o " + stem + ".html " + quote(doc.string()));
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(html.status, 0) << html.err;
    EXPECT_EQ(checkHtml(s / (stem + ".html"), s / (stem + ".txt")), "");
  }
  // The hostile text arrives as text, not as markup.
  std::string page = readFile(s / "hostile.html");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<iframe"), std::string::npos);
  // The trailing space matters: it catches the injected <b onclick=...> without matching <body> or
  // a plain <b>.
  EXPECT_EQ(page.find("<b "), std::string::npos);
  // The document's literal "&amp;" must come out as "&amp;amp;"; if it were taken for an entity
  // already escaped, the reader would see a bare "&" instead.
  EXPECT_NE(page.find("&lt;script&gt;alert(5)&lt;/script&gt; &amp; &amp;amp;"),
            std::string::npos);
  RunResult md = s.run("-t markdown hostile.wps");
  for (size_t at = md.out.find('<'); at != std::string::npos;
       at = md.out.find('<', at + 1)) {
    // The at > 0 test comes first because at - 1 would wrap around for a < at the very start.
    EXPECT_TRUE(at > 0 && md.out[at - 1] == '\\') << "a bare < at " << at;
  }
  EXPECT_NE(md.out.find("\\*not emphasis\\* # not a heading \\<i\\>"),
            std::string::npos)
      << md.out;
}

bool haveChromium() {
  // command -v exits with 0 only when the shell finds the program, so this looks it up without
  // starting the browser.
  return std::system("command -v chromium >/dev/null 2>&1") == 0;
}

TEST(ChromiumTest, TheBrowsersDomHoldsTheTextAndNothingInjected) {
  if (!haveChromium()) GTEST_SKIP() << "chromium is not installed";
  Scratch s("chromium");
  // The scratch directory is new for this test, so the hostile document has to be written again.
  writeFile(s / "hostile.wps", hostileDocument());
  std::vector<fs::path> documents = {examplesDir() / "letter.wps",
                                     examplesDir() / "picture.wps",
                                     s / "hostile.wps"};
  for (const fs::path& doc : documents) {
    SCOPED_TRACE(doc.filename().string());
    std::string stem = doc.stem().string();
    ASSERT_EQ(
        s.run(kDate + "-o " + stem + ".txt " + quote(doc.string())).status, 0);
    ASSERT_EQ(
        s.run(kDate + "-t html -o " + stem + ".html " + quote(doc.string()))
            .status,
        0);
    // Bounded, so that a browser that never settles cannot hang the run.
    std::string command =
        "timeout 120 chromium --headless --disable-gpu --no-first-run "
        "--disable-background-networking --disable-component-update "
        "--disable-sync --user-data-dir=" +
        quote((s / "profile").string()) +
        (getuid() == 0 ? " --no-sandbox" : "") + " --dump-dom " +
        quote("file://" + (s / (stem + ".html")).string()) + " >" +
        quote((s / (stem + ".dom.html")).string()) + " 2>/dev/null";
    // timeout exits with 124 when the limit is reached, so a hung browser fails here just as a
    // crashed one does. Its standard error is discarded, hence the command in the message for
    // running by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The shell creates the output file before Chromium starts, so its existence proves nothing
    // and the size has to be checked.
    ASSERT_GT(fs::file_size(s / (stem + ".dom.html")), 0u);
    // This is the tree after the browser has parsed the page, held to the same text rendering as
    // the page source is in HtmlTest.
    EXPECT_EQ(checkHtml(s / (stem + ".dom.html"), s / (stem + ".txt")), "");
  }
}

}  // namespace
}  // namespace msw::test
