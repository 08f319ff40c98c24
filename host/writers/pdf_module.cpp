// The PDF module's one entry: the host loads libmswpdf.so only when a PDF
// is asked for, and makes its writer here. The module holds its own copy
// of the host's code it uses, built from the same sources as the program
// that loads it, which the check of kPdfModuleAbi makes sure of.
#include "host/writers/package.h"

extern "C" __attribute__((visibility("default"))) msw::host::Writer*
mswMakePdfWriter(unsigned long abi, const msw::host::WriterOptions* options,
                 msw::host::Output* output) {
  if (abi != msw::host::kPdfModuleAbi || options == nullptr ||
      output == nullptr) {
    return nullptr;
  }
  return msw::host::makePdfWriter(*options, *output).release();
}
