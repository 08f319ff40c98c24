// A reader whose fills are scripted, behind a real entry table, so that the
// driver can be shown what a faulty or unusual plug-in does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/tokens/document_driver.h"
#include "mswreader/abi.h"

namespace msw::test {

struct ScriptedFill {
  std::vector<uint8_t> bytes;
  int32_t percent = 100;
  int32_t result = 1;
  int32_t reportedBytes = -1;  // -1: the size of `bytes`
  bool overrun = false;        // write one byte past the contract's bound
};

struct Script {
  bool refuse = false;
  std::vector<std::string> fonts;
  bool registerHandlers = true;
  std::vector<uint8_t> objectData;
  bool leakBlock = false;
  bool freeTwice = false;
  // Streams ("header", "footer") whose mswOpenStream or mswCloseStream
  // returns 0.
  std::vector<std::string> refuseOpen;
  std::vector<std::string> refuseClose;
  // Fills per stream: "main", "header:1" (which and mode), "footer:2", ...
  std::map<std::string, std::vector<ScriptedFill>> fills;
  // What the host did, in order: "fill main", "open header 2",
  // "close header", "object open 0", "object read", "object close".
  std::vector<std::string> log;
};

// The script the table below plays; one at a time.
void setScript(Script* script);
ReaderEntryTable scriptedTable();
// A plug-in on the scripted table, with the real container library.
host::ReaderPlugin scriptedPlugin();

// Token bytes, by hand.
std::vector<uint8_t> tkText(const std::string& text);
std::vector<uint8_t> tkCode(uint8_t code);  // one-byte tokens
std::vector<uint8_t> tkLayout(int32_t headerMode, int32_t footerMode);
std::vector<uint8_t> tkColumns(uint32_t count, uint8_t flag, uint32_t spacing);
std::vector<uint8_t> tkColumnsEnd();
std::vector<uint8_t> tkAnchor(uint8_t kind);
std::vector<uint8_t> tkField(uint8_t kind);  // page number 3, date 5
std::vector<uint8_t> tkObject(const std::string& name, uint32_t v1,
                              uint32_t v2);
std::vector<uint8_t> tkFont(int32_t idMinusOne, uint32_t size);
std::vector<uint8_t> tkAttr(uint32_t value);
std::vector<uint8_t> tkColour(uint32_t colorref);  // 0xFFFFFFFF = end form
std::vector<uint8_t> tkParaFormat(int32_t a, int32_t b, int32_t c,
                                  uint8_t byte);
std::vector<uint8_t> tkTab(uint8_t leader);
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts);

// A sink that records every token as a formatToken line, with stream
// boundaries as "[header]" lines and objects as "object N: size".
class RecordingSink : public host::TokenSink {
 public:
  void beginStream(host::StreamKind kind, int mode) override;
  void token(host::StreamKind kind, const host::Token& token,
             const host::ObjectData* object) override;
  std::string lines;
  std::vector<host::ObjectData> objects;
};

}  // namespace msw::test
