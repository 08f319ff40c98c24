// Writing embedded objects out.
#include "host/archive/object_extraction.h"

#include <filesystem>
#include <utility>

#include "host/model/document_model.h"
#include "host/output/atomic_file.h"
#include "host/plugin/plugin_loader.h"

namespace msw::host {

ObjectExtraction::ObjectExtraction(std::string directory,
                                   const DocumentSource& source,
                                   SaveObject save)
    : directory_(std::move(directory)),
      source_(source),
      save_(std::move(save)) {}

bool ObjectExtraction::extract(ObjectData& object,
                               std::vector<std::string>& warnings,
                               std::string& error) {
  if (object.number < 0) {
    // A name that is not a plain number is never turned into a path.
    warnings.push_back("object with an unusual name not extracted");
    return true;
  }
  // The reader names each object once; a second one under the same name
  // would silently replace the first file.
  if (!extracted_.insert(object.number).second) {
    warnings.push_back("object " + object.name +
                       " named twice: only the first is extracted");
    return true;
  }
  // Named for what the data is, so that the file opens as what it is.
  std::string path =
      joinPath(directory_, "object-" + std::to_string(object.number) + "." +
                               mediaTypeExtension(mediaTypeOf(object.data)));
  std::error_code ec;
  if (!source_.inMemory &&
      std::filesystem::equivalent(path, source_.path, ec)) {
    warnings.push_back("object " + object.name + " not extracted: " + path +
                       " is the document itself");
    return true;
  }
  if (save_) {
    if (!save_(path, object.data, &error)) {
      object.error = error;
      return false;
    }
    object.extractedPath = path;
    return true;
  }
  // Made with the first object, so that a batch of documents without any
  // leaves no empty directories behind.
  std::filesystem::create_directories(directory_, ec);
  if (ec) {
    error = "cannot create " + directory_ + ": " + ec.message();
    object.error = error;
    return false;
  }
  if (!writeFileAtomically(path, object.data.data(), object.data.size(),
                           &error)) {
    object.error = error;
    return false;
  }
  object.extractedPath = path;
  return true;
}

}  // namespace msw::host
