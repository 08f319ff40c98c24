// The writer factory and the pieces the writers share.
#include "host/writers/writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#if defined(MSW_HAVE_PDF) && !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <mutex>
#include <vector>

#include "host/model/text_scan.h"
#include "host/plugin/plugin_loader.h"
#include "host/writers/json_writer.h"
#include "host/writers/package.h"
#include "host/writers/writers.h"

#ifndef MSW_VERSION
#define MSW_VERSION "0.0.0"
#endif

namespace msw::host {

const char* generatorName() { return "mswconv/" MSW_VERSION; }
const char* generatorVersion() { return MSW_VERSION; }

namespace {

struct FormatEntry {
  Format format;
  const char* name;
  const char* extension;
};
constexpr FormatEntry kFormats[] = {
    {Format::text, "text", "txt"},        {Format::html, "html", "html"},
    {Format::markdown, "markdown", "md"}, {Format::trace, "trace", "trace"},
    {Format::raw, "raw", "raw"},          {Format::odt, "odt", "odt"},
    {Format::docx, "docx", "docx"},       {Format::json, "json", "json"},
    {Format::pdf, "pdf", "pdf"},
};

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int days = kDays[m - 1] + (m == 2 && isLeapYear(y) ? 1 : 0);
  return d <= days;
}

std::string formatDate(int y, int m, int d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// Days since 1970-01-01 to a civil date, for SOURCE_DATE_EPOCH without
// depending on the C library's time zone handling.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2 ? 1 : 0));
}

// A writer that writes nothing and fails with `reason`.
class FailedWriter : public Writer {
 public:
  FailedWriter(const WriterOptions& options, Output& output,
               const std::string& reason)
      : Writer(options, output) {
    fail(reason);
  }
  void token(StreamKind, const Token&, const ObjectData*) override {}
};

#if defined(MSW_HAVE_PDF) && !defined(_WIN32)
using PdfFactory = Writer* (*)(unsigned long, const WriterOptions*, Output*);

// The places of pdfModuleReady, tried in turn. Loaded once; never unloaded.
PdfFactory pdfFactory(const std::string& directory, std::string& error) {
  static std::once_flag once;
  static PdfFactory factory = nullptr;
  static std::string why;
  std::call_once(once, [&directory] {
    std::vector<std::string> places;
    if (!directory.empty()) {
      places.push_back(directory + "/libmswpdf.so");
    } else {
      Dl_info self{};
      if (dladdr(reinterpret_cast<void*>(&pdfFactory), &self) != 0 &&
          self.dli_fname != nullptr) {
        std::string dir =
            std::filesystem::path(self.dli_fname).parent_path().string();
        places.push_back(dir + "/libmswpdf.so");
        places.push_back(dir + "/../lib/mswreader/libmswpdf.so");
      }
      const std::string exe = executableDirectory();
      if (!exe.empty()) {
        places.push_back(exe + "/libmswpdf.so");
        places.push_back(exe + "/../lib/mswreader/libmswpdf.so");
      }
    }
    for (const std::string& place : places) {
      if (::access(place.c_str(), R_OK) != 0) continue;
      void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        const char* e = dlerror();
        why = "cannot load the PDF module " + place + ": " +
              (e != nullptr ? e : "unknown error");
        return;
      }
      factory = reinterpret_cast<PdfFactory>(dlsym(module, "mswMakePdfWriter"));
      if (factory == nullptr) why = place + " is not the PDF module";
      return;
    }
    why = directory.empty()
              ? "the PDF module (libmswpdf.so) is not installed beside mswconv"
              : "the PDF module (libmswpdf.so) is not installed beside the "
                "reader plug-in, in " +
                    directory;
  });
  error = why;
  return factory;
}
#endif

std::unique_ptr<Writer> loadPdfWriter(const WriterOptions& options,
                                      Output& output) {
#if defined(MSW_HAVE_PDF) && !defined(_WIN32)
  std::string error;
  if (PdfFactory factory = pdfFactory("", error)) {
    if (Writer* writer = factory(kPdfModuleAbi, &options, &output)) {
      return std::unique_ptr<Writer>(writer);
    }
    error = "the PDF module does not belong to this build of mswconv";
  }
  return std::make_unique<FailedWriter>(options, output, error);
#else
  return std::make_unique<FailedWriter>(options, output,
                                        "PDF output is not in this build");
#endif
}

}  // namespace

bool parseFormat(std::string_view name, Format& format) {
  for (const FormatEntry& e : kFormats) {
    if (name == e.name) {
      format = e.format;
      return true;
    }
  }
  if (name == "txt") {
    format = Format::text;
    return true;
  }
  if (name == "md") {
    format = Format::markdown;
    return true;
  }
  return false;
}

const char* formatName(Format format) {
  for (const FormatEntry& e : kFormats) {
    if (e.format == format) return e.name;
  }
  return "?";
}

const char* formatExtension(Format format) {
  for (const FormatEntry& e : kFormats) {
    if (e.format == format) return e.extension;
  }
  return "out";
}

bool formatForPath(std::string_view path, Format& format) {
#ifdef _WIN32
  size_t slash = path.find_last_of("/\\");
#else
  // A backslash is an ordinary character of a POSIX name.
  size_t slash = path.rfind('/');
#endif
  std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension;
  for (char c : name.substr(dot + 1)) {
    extension.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                             : c);
  }
  if (extension == "htm") extension = "html";
  for (const FormatEntry& e : kFormats) {
    if (extension == e.extension) {
      format = e.format;
      return true;
    }
  }
  return false;
}

bool isBinaryFormat(Format format) {
  return format == Format::raw || format == Format::odt ||
         format == Format::docx || format == Format::pdf;
}

bool formatBuilt(Format format) {
#ifdef MSW_HAVE_PDF
  (void)format;
  return true;
#else
  return format != Format::pdf;
#endif
}

bool pdfModuleReady(const std::string& directory, std::string& why) {
#if defined(MSW_HAVE_PDF) && !defined(_WIN32)
  return pdfFactory(directory, why) != nullptr;
#else
  (void)directory;
  why = "PDF output is not in this build";
  return false;
#endif
}

Writer::Writer(const WriterOptions& options, Output& output)
    : options_(options),
      codePage_(options.codePage != nullptr ? options.codePage
                                            : &CodePage::windows1252()),
      output_(output) {}

void Writer::flush() {
  if (buffer_.empty()) return;
  write(buffer_);
  buffer_.clear();
}

void Writer::write(std::string_view bytes) {
  if (outputOk_ && !output_.write(bytes)) outputOk_ = false;
}

std::unique_ptr<Writer> makeWriter(Format format, const WriterOptions& options,
                                   Output& output) {
  switch (format) {
    case Format::text:
      return makeTextWriter(options, output);
    case Format::html:
      return makeHtmlWriter(options, output);
    case Format::markdown:
      return makeMarkdownWriter(options, output);
    case Format::trace:
      return makeTraceWriter(options, output);
    case Format::raw:
      return makeRawWriter(options, output);
    case Format::odt:
      return makeOdtWriter(options, output);
    case Format::docx:
      return makeDocxWriter(options, output);
    case Format::json:
      return makeJsonWriter(options, output);
    case Format::pdf:
      return loadPdfWriter(options, output);
  }
  return nullptr;
}

DriverOptions driverOptionsFor(Format format, const WriterOptions& options) {
  DriverOptions d;
  switch (format) {
    case Format::text:
    case Format::markdown:
      d.readHeader = d.readFooter = options.headers;
      break;
    case Format::html:
      d.readObjects = true;
      break;
    case Format::trace:
      d.readObjects = true;
      break;
    case Format::raw:
      d.readHeader = options.rawStream == StreamKind::header;
      d.readFooter = options.rawStream == StreamKind::footer;
      d.headerFooterRequired = true;
      break;
    case Format::odt:
    case Format::docx:
    case Format::pdf:
      d.readObjects = true;
      break;
    case Format::json:
      d.readHeader = d.readFooter = d.readObjects = true;
      break;
  }
  return d;
}

bool conversionDate(const std::string& fixed, std::string& date,
                    std::string* error) {
  if (!fixed.empty()) {
    int y = 0, m = 0, d = 0;
    char extra = 0;
    if (fixed.size() != 10 || fixed[4] != '-' || fixed[7] != '-' ||
        std::sscanf(fixed.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3 ||
        !validDate(y, m, d)) {
      if (error != nullptr) {
        *error = "not a date of the form YYYY-MM-DD: " + fixed;
      }
      return false;
    }
    date = formatDate(y, m, d);
    return true;
  }
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0') {
    errno = 0;
    char* end = nullptr;
    long long seconds = std::strtoll(epoch, &end, 10);
    if (errno != 0 || end == epoch || *end != '\0' || seconds < 0 ||
        seconds > 253402300799LL) {
      if (error != nullptr) {
        *error = std::string("SOURCE_DATE_EPOCH is not a time: ") + epoch;
      }
      return false;
    }
    int y = 0, m = 0, d = 0;
    civilFromDays(seconds / 86400, y, m, d);
    date = formatDate(y, m, d);
    return true;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  date = formatDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return true;
}

std::string linkPath(const std::string& target,
                     const std::string& fromDirectory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path to = fs::absolute(target, ec).lexically_normal();
  fs::path from =
      fs::absolute(
          fromDirectory.empty() ? fs::path(".") : fs::path(fromDirectory), ec)
          .lexically_normal();
  fs::path relative = to.lexically_relative(from);
  std::string path = (relative.empty() ? to : relative).generic_string();
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
  }
  return out;
}

const char* imageMimeType(std::span<const uint8_t> data) {
  auto starts = [&](std::initializer_list<uint8_t> magic) {
    if (data.size() < magic.size()) return false;
    size_t i = 0;
    for (uint8_t b : magic) {
      if (data[i++] != b) return false;
    }
    return true;
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    return "image/png";
  }
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) ||
      starts({'G', 'I', 'F', '8', '9', 'a'})) {
    return "image/gif";
  }
  // A bitmap file: "BM", its size, and a pixel offset inside it.
  if (data.size() >= 26 && starts({'B', 'M'})) {
    uint32_t offset = static_cast<uint32_t>(data[10]) | data[11] << 8 |
                      data[12] << 16 | static_cast<uint32_t>(data[13]) << 24;
    if (offset >= 26 && offset <= data.size()) return "image/bmp";
  }
  return "";
}

}  // namespace msw::host
