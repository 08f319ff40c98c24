// Option parsing in the usual style: short options alone or with their
// value attached (-thtml, -j4), long ones with "=" or a separate value, "--"
// to end the options and "-" for standard input or output.
#include "cli/options.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/plugin/plugin_loader.h"

namespace msw::cli {

namespace {

// The --help text spells out this limit as "1 to 64"; change both together.
constexpr int kMaxJobs = 64;

// The long name is also the key by which apply() picks its branch, so a short option acts exactly
// as its long form does.
struct OptionInfo {
  char shortName;  // 0 when there is none
  const char* longName;
  bool takesValue;
};

constexpr OptionInfo kOptions[] = {
    {'t', "to", true},
    {'o', "output", true},
    {'j', "jobs", true},
    {'q', "quiet", false},
    {'h', "help", false},
    {0, "version", false},
    {0, "headers", false},
    {0, "date", true},
    {0, "date-fields", true},
    {0, "encoding", true},
    {0, "stream", true},
    {0, "extract-objects", true},
    {0, "reader", true},
    {0, "info", false},
    {'r', "recursive", false},
    {0, "manifest", true},
    {0, "salvage", false},
    {'n', "no-clobber", false},
    {0, "bag", true},
    {0, "progress", false},
    {0, "progress-interval", true},
};

bool apply(const OptionInfo& info, const std::string& value, Options& o,
           std::string& error) {
  std::string_view name = info.longName;
  if (name == "to") {
    if (!host::parseFormat(value, o.format)) {
      error = "unknown format '" + value +
              "' (use text, html, markdown, odt, docx, json, trace or raw)";
      return false;
    }
    o.formatGiven = true;
  } else if (name == "output") {
    if (value.empty()) {
      error = "-o needs a file or directory name";
      return false;
    }
    o.output = value;
    o.outputGiven = true;
  } else if (name == "jobs") {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < 1 || n > kMaxJobs) {
      error = "-j needs a number from 1 to " + std::to_string(kMaxJobs) +
              ", not '" + value + "'";
      return false;
    }
    o.jobs = static_cast<int>(n);
  } else if (name == "quiet") {
    o.quiet = true;
  } else if (name == "help") {
    o.help = true;
  } else if (name == "version") {
    o.version = true;
  } else if (name == "headers") {
    o.headers = true;
  } else if (name == "date") {
    o.date = value;
  } else if (name == "date-fields") {
    if (value != "fixed" && value != "live") {
      error = "unknown --date-fields '" + value + "' (use fixed or live)";
      return false;
    }
    o.liveDateFields = value == "live";
  } else if (name == "encoding") {
    o.encoding = value;
  } else if (name == "stream") {
    if (value == "main") {
      o.stream = host::StreamKind::main;
    } else if (value == "header") {
      o.stream = host::StreamKind::header;
    } else if (value == "footer") {
      o.stream = host::StreamKind::footer;
    } else {
      error = "unknown stream '" + value + "' (use main, header or footer)";
      return false;
    }
    o.streamGiven = true;
  } else if (name == "extract-objects") {
    if (value.empty()) {
      error = "--extract-objects needs a directory";
      return false;
    }
    o.extractDirectory = value;
  } else if (name == "reader") {
    o.readerPath = value;
  } else if (name == "info") {
    o.info = true;
  } else if (name == "recursive") {
    o.recursive = true;
  } else if (name == "manifest") {
    if (value.empty() || value == "-") {
      error = "--manifest needs a file name";
      return false;
    }
    o.manifest = value;
  } else if (name == "salvage") {
    o.salvage = true;
  } else if (name == "bag") {
    if (value.empty()) {
      error = "--bag needs a directory";
      return false;
    }
    o.bag = value;
  } else if (name == "no-clobber") {
    o.noClobber = true;
  } else if (name == "progress") {
    o.progress = true;
  } else if (name == "progress-interval") {
    char* end = nullptr;
    double seconds = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(seconds >= 0.1) || seconds > 86400) {
      error = "--progress-interval needs seconds from 0.1 to 86400, not '" +
              value + "'";
      return false;
    }
    o.progressIntervalMs = static_cast<long>(seconds * 1000 + 0.5);
  }
  return true;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      o.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg.substr(2);
      std::string value;
      bool hasValue = false;
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
      }
      const OptionInfo* info = nullptr;
      for (const OptionInfo& s : kOptions) {
        if (name == s.longName) info = &s;
      }
      if (info == nullptr) {
        error = "unknown option '--" + name + "'";
        return false;
      }
      if (info->takesValue && !hasValue) {
        if (i + 1 >= argc) {
          error = "option '--" + name + "' needs a value";
          return false;
        }
        value = argv[++i];
      } else if (!info->takesValue && hasValue) {
        error = "option '--" + name + "' takes no value";
        return false;
      }
      if (!apply(*info, value, o, error)) return false;
      continue;
    }
    // One or more short options: -q, -qj4, -t html, -thtml.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionInfo* info = nullptr;
      for (const OptionInfo& s : kOptions) {
        if (s.shortName != 0 && s.shortName == arg[k]) info = &s;
      }
      if (info == nullptr) {
        error = std::string("unknown option '-") + arg[k] + "'";
        return false;
      }
      std::string value;
      if (info->takesValue) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          error = std::string("option '-") + arg[k] + "' needs a value";
          return false;
        }
        if (!apply(*info, value, o, error)) return false;
        break;
      }
      if (!apply(*info, value, o, error)) return false;
    }
  }
  if (o.help || o.version) return true;
  // -o letter.odt says the format when -t does not.
  if (!o.formatGiven && o.outputGiven && o.output != "-") {
    host::formatForPath(o.output, o.format);
  }
  if (o.inputs.empty()) {
    error = "no input files";
    return false;
  }
  int stdinInputs = 0;
  for (const std::string& input : o.inputs) stdinInputs += input == "-";
  if (stdinInputs > 1) {
    error = "standard input ('-') can be read only once";
    return false;
  }
  if (o.info && (o.outputGiven || !o.extractDirectory.empty())) {
    error = std::string(
                "--info writes to standard output and converts "
                "nothing: it takes no ") +
            (o.outputGiven ? "-o" : "--extract-objects");
    return false;
  }
  if (!o.bag.empty() && (o.outputGiven || o.info || !o.manifest.empty())) {
    error = o.outputGiven ? "--bag takes the place of -o"
            : o.info      ? "--info converts nothing: it takes no --bag"
                          : "--bag keeps the run's manifest in the bag "
                            "(mswconv-manifest.jsonl): it takes no --manifest";
    return false;
  }
  if (!o.bag.empty() && !o.extractDirectory.empty()) {
    const std::string& d = o.extractDirectory;
    bool inside =
        d[0] != '/' && d[0] != '\\' && d.find(':') == std::string::npos;
    for (size_t at = 0; inside && at <= d.size();) {
      size_t end = d.find_first_of("/\\", at);
      if (end == std::string::npos) end = d.size();
      if (d.compare(at, end - at, "..") == 0) inside = false;
      at = end + 1;
    }
    if (!inside) {
      error =
          "--extract-objects with --bag names a folder inside the bag's "
          "data/, not '" +
          d + "'";
      return false;
    }
  }
  if (o.streamGiven && o.format != host::Format::raw) {
    error = "--stream applies to the raw format only";
    return false;
  }
  const bool toStdout = (!o.outputGiven || o.output == "-") && o.bag.empty();
  if (o.recursive && toStdout && !o.info) {
    error = "-r needs -o DIR (or --bag DIR), where the tree is mirrored";
    return false;
  }
  // Text, Markdown and the token formats run on from one document to the
  // next; a page, a package or a JSON document is one per stream.
  const bool whole =
      o.format == host::Format::html || o.format == host::Format::odt ||
      o.format == host::Format::docx || o.format == host::Format::json;
  if (!o.info && whole && toStdout && o.inputs.size() > 1) {
    error = std::string("several ") + host::formatName(o.format) +
            " documents cannot share standard output: use -o DIR/ for one "
            "file each";
    return false;
  }
  return true;
}

std::string usageText() {
  std::string text = R"(Usage: mswconv [options] FILE...
       mswconv -r [options] -o DIR DIRECTORY...
       mswconv -r [options] --bag DIR DIRECTORY...
       mswconv --info [-r] [--manifest FILE] FILE...
Converts Works 3.0 and 4.0 word-processor documents (.wps) to text, HTML,
Markdown, OpenDocument text (.odt), Office Open XML (.docx), JSON, a token
trace or the raw token bytes. FILE '-' reads standard input.

Options:
  -t, --to FORMAT        text (default), html, markdown, odt, docx, json,
                         trace or raw; without -t, the extension of a -o
                         file (.txt, .html, .md, .odt, .docx, ...) picks it
  -o, --output PATH      for one input a file ('-' for standard output);
                         for several, or when PATH is a directory or ends
                         in '/', a directory (created when missing) with one
                         output per input named after it: DIR/letter.html,
                         and letter-2.html, ... for names already taken.
                         Without -o everything goes to standard output
                         (html, odt, docx and json only for one input).
  -r, --recursive        walk the directories among the inputs (links are
                         not followed), convert the files that are Works
                         3.0 or 4.0 documents by their content, and mirror
                         the tree under -o DIR or --bag DIR, which is
                         needed; the rest are skipped (see --manifest)
      --bag DIR          in place of -o: write the outputs (and objects,
                         with --extract-objects NAME, below data/NAME) as a
                         BagIt bag in the new directory DIR, with its
                         checksums and the run's manifest as a tag file;
                         built beside DIR and renamed in when whole
      --manifest FILE    replace FILE with one JSON line per input, written
                         as each finishes: the input and its SHA-256, the
                         status (converted, partial, failed, skipped) and
                         why, each output and object with its size, SHA-256
                         and media type, the format's registry identifier,
                         the events with their times (PREMIS terms), the
                         run's identifier, the command line, the host, the
                         plug-in's SHA-256 and the options that change the
                         output; then a last line for the run with its
                         counts
      --progress         report progress also when standard error is not a
                         terminal: a line every --progress-interval seconds
                         (default 10) with the files done, failed and in
                         all, the rate and the time left
      --progress-interval SECONDS
                         how often --progress writes its line
  -j, --jobs N           convert N files at a time, 1 to 64 (default 1);
                         standard output still comes in input order
  -q, --quiet            no progress bar, warnings or summary (what was lost
                         of a document converted in part is still said)
      --headers          text and markdown: add the header and footer text
                         (html always has them)
      --date YYYY-MM-DD  what date fields show (default: SOURCE_DATE_EPOCH
                         when set, else today)
      --date-fields fixed|live
                         odt and docx: date fields fixed at --date
                         (default), or live fields the office program
                         brings up to date; other formats show --date
      --encoding NAME    the documents' single-byte code page, such as
                         CP850 (default WINDOWS-1252)
      --stream WHICH     raw: main (default), header or footer
      --extract-objects DIR
                         write each embedded object to DIR/object-N.EXT,
                         EXT from its content (bmp, wmf, png, jpg, ole, ...,
                         bin); DIR/letter/object-N.EXT for several inputs,
                         named as for -o
      --reader PATH      the reader plug-in to load (default:
                         )";
  text += host::readerLibraryName();
  text += " beside mswconv";
#ifndef _WIN32
  text +=
      ",\n                         else in ../lib/mswreader/ relative to it";
#endif
  text += R"()
      --info             write one JSON line per input, in input order,
                         saying what the file is (with its format registry
                         identifier, such as fmt/233) and what the document
                         holds; converts nothing; with -r every file the
                         walk finds, with --manifest a manifest line each
      --salvage          convert what can still be read of a damaged
                         document (its text, and the formatting that still
                         reads), with a warning saying what was lost
  -n, --no-clobber       keep every output (and extracted object) that is
                         already there: its input is skipped, "output
                         exists" (by default an output replaces one of the
                         same name from an earlier run)
  -h, --help             this text
      --version          the version

Exit status: 0 when every input converted (files -r skipped count for
nothing); 1 when any failed, or when the plug-in could not be loaded, the
output directory created or the manifest written; 2 on a usage error; 3
when none failed but some converted only in part. With --info: 0 also for
inputs that are not Works documents, 1 when an input could not be read.
)";
  return text;
}

}  // namespace msw::cli
