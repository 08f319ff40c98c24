// What receives the token streams of one document, in order, from the
// driver: the model and the trace sit behind this interface, so neither
// needs to know how the streams are driven.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/plugin/host_callback.h"
#include "host/tokens/token_decoder.h"

namespace msw::host {

enum class StreamKind { main, header, footer };
const char* streamName(StreamKind kind);

// Parses a TK_OBJECT name of plain decimal digits; -1 otherwise.
long objectNumber(std::span<const uint8_t> name);

// One embedded object, read after the fill that carried its TK_OBJECT.
struct ObjectData {
  std::string name;   // the decimal name as TK_OBJECT carried it
  long number = -1;   // the name as a number; -1 when it is not plain digits
  bool read = false;  // the data below is the whole object
  std::vector<uint8_t> data;
  std::string error;          // why it could not be read or written
  std::string extractedPath;  // where --extract-objects put it
};

class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void beginDocument(const DocumentCallbacks& /*callbacks*/) {}
  // mode: 0 for the main text, else the mode the stream was opened with.
  virtual void beginStream(StreamKind /*kind*/, int /*mode*/) {}
  // Every fill, before its tokens: its number from 1 within the stream, the
  // bytes the reader wrote and the percentage it reported.
  virtual void fill(StreamKind /*kind*/, int /*number*/,
                    std::span<const uint8_t> /*bytes*/, int /*percent*/) {}
  // `object` is set for TK_OBJECT when objects are read.
  virtual void token(StreamKind kind, const Token& token,
                     const ObjectData* object) = 0;
  virtual void endStream(StreamKind /*kind*/) {}
  virtual void endDocument() {}
};

}  // namespace msw::host
