// mswconv's command line.
#pragma once

#include <string>
#include <vector>

#include "host/writers/writer.h"

namespace msw::cli {

struct Options {
  host::Format format = host::Format::text;
  bool formatGiven = false;  // -t
  std::string output;        // -o; "" = standard output
  bool outputGiven = false;
  int jobs = 1;
  bool quiet = false;
  bool headers = false;
  std::string date;             // --date
  bool liveDateFields = false;  // --date-fields live
  std::string encoding;         // --encoding; "" = Windows-1252
  host::StreamKind stream = host::StreamKind::main;
  bool streamGiven = false;
  std::string extractDirectory;
  std::string readerPath;
  bool info = false;       // --info: describe the inputs, convert nothing
  bool recursive = false;  // -r: directories among the inputs are walked
  std::string manifest;    // --manifest; "" = none
  bool salvage = false;    // --salvage: convert what a damaged file still gives
  bool noClobber = false;  // -n: an output already there is kept
  std::string bag;         // --bag DIR: a BagIt bag in place of -o
  bool progress = false;   // --progress: report also off a terminal
  long progressIntervalMs = 10000;  // --progress-interval
  bool help = false;
  bool version = false;
  std::vector<std::string> inputs;
};

// False with a message for a usage error.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

// The --help text, with the plug-in file name of this system.
std::string usageText();

}  // namespace msw::cli
