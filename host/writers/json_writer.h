// JSON of the document model: the -t json writer, and the pieces of it
// that --info shares, so that both name the same properties the same way.
// The shape is described in docs/json.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/model/document_model.h"
#include "host/model/printable.h"
#include "host/writers/writer.h"

namespace msw::host {

// The whole document model as one JSON object, written a paragraph at a
// time.
std::unique_ptr<Writer> makeJsonWriter(const WriterOptions& options,
                                       Output& output);

// Twips as millimetres, as a JSON number with at most two decimals.
std::string jsonMillimetres(int64_t twips);
// {"width":..,"height":..,"marginLeft":.. .. ,"fromDocument":..,"mm":{..}}
void appendPageJson(std::string& out, const PageSetup& page);
// {"count":..,"spacing":..,"flag":..,"mm":{"spacing":..}}
void appendColumnsJson(std::string& out, const Columns& columns);
// {"present":..,"storage":"block"|"in-text"|"none","offFirstPage":..}
void appendHeaderFooterJson(std::string& out, const DocumentInfo& info,
                            Flow flow);
// {"page":{..},"columns":{..},"maxSpacing":..,"maxFontSize":..}: what a
// printed page holds the document to.
void appendPrintableJson(std::string& out, const PrintableGeometry& geometry);
// ["columns", "indents", ...]: the kinds held for printing.
void appendAdjustmentsJson(std::string& out, const PrintAdjustments& adjusted);
// ["name", ...]
void appendFontsJson(std::string& out, const DocumentInfo& info);
// [{"name":"Tms Rmn","face":"Liberation Serif","kind":"roman",
//   "pitch":"variable","symbolEncoded":false,"known":true}, ...]: what each
// of the fonts is written as, in their order.
void appendFacesJson(std::string& out, const DocumentInfo& info);
// The saved date as a string, or null for "".
void appendSavedDateJson(std::string& out, const std::string& savedDate);

}  // namespace msw::host
