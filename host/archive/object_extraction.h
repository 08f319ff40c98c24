// --extract-objects: each embedded object of a document written out as
// <dir>/object-N.EXT (EXT from its content), or handed to the caller to keep
// until the whole conversion has succeeded.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/plugin/document_source.h"
#include "host/tokens/document_driver.h"

namespace msw::host {

using SaveObject =
    std::function<bool(const std::string& path, std::span<const uint8_t> data,
                       std::string* error)>;

// The objects of one document, by their numbers.
class ObjectExtraction {
 public:
  // `save`, when set, takes each object in place of writing it.
  ObjectExtraction(std::string directory, const DocumentSource& source,
                   SaveObject save);

  // Writes out `object` and sets its extractedPath. What is only passed over
  // is added to `warnings`; false with `error` (also the object's error) when
  // the object could not be written, which fails the conversion.
  bool extract(ObjectData& object, std::vector<std::string>& warnings,
               std::string& error);

 private:
  std::string directory_;
  const DocumentSource& source_;
  SaveObject save_;
  std::set<long> extracted_;  // object numbers already written out
};

}  // namespace msw::host
