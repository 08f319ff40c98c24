/*
 * Plays a Script behind the reader's entry table, so calls from the host are answered from the
 * script's fields, and many of them also leave a line in its log. setScript must run before any
 * table function, since they use g_script unchecked. allocate stores the callback, cookie and
 * services that initDoc and freeContext use later, and openStream and closeStream change the
 * stream name by which fill finds its bytes. The tk functions build token bytes to put in those
 * fills, and RecordingSink turns the tokens the driver delivers back into lines that a test can
 * compare.
 */
#include "scripted_reader.h"

#include <algorithm>
#include <cstring>

namespace msw::test {

namespace {

Script* g_script = nullptr;
// Position in each stream's fills. Only allocate clears it, so a stream opened a second time in
// one document goes on where it stopped.
std::map<std::string, size_t> g_next;
std::string g_stream = "main";
HostCallback g_callback = nullptr;
HostCookie g_cookie = nullptr;
HostServices* g_services = nullptr;
void* g_leak = nullptr;
size_t g_objectPos = 0;

const char* name(int32_t which) { return which == 0 ? "header" : "footer"; }

int32_t MSW_API objOpen(HostStream* s) {
  g_script->log.push_back(std::string("object open ") + s->name);
  g_objectPos = 0;
  return 1;
}
int32_t MSW_API objRead(HostStream*, void* buffer, int32_t count) {
  g_script->log.push_back("object read");
  size_t left = g_script->objectData.size() - g_objectPos;
  // The last read is short and later ones return 0: ten bytes read four at a time give 4, 4, 2, 0.
  size_t n = std::min<size_t>(left, static_cast<size_t>(count));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) {
    std::memcpy(buffer, g_script->objectData.data() + g_objectPos, n);
  }
  g_objectPos += n;
  return static_cast<int32_t>(n);
}
int32_t MSW_API objClose(HostStream*) {
  g_script->log.push_back("object close");
  return 1;
}

ReaderContext* MSW_API allocate(HostCookie cookie, HostCallback callback,
                                int32_t* err, HostServices* services,
                                uintptr_t) {
  *err = 0;
  g_callback = callback;
  g_cookie = cookie;
  g_services = services;
  // A new context starts every stream at its first fill again, so one script can serve several
  // documents.
  g_next.clear();
  g_stream = "main";
  // The functions here never look inside the context; it is taken from the host's memory so that
  // the host accounts for it.
  return static_cast<ReaderContext*>(
      services->memory.alloc(&services->memory, 64));
}

int32_t MSW_API freeContext(ReaderContext* ctx) {
  HostMemory* m = &g_services->memory;
  // The first result is dropped, so the host's answer to the second free is the one returned.
  if (g_script->freeTwice) m->free(m, ctx);
  return m->free(m, ctx);
}

int32_t MSW_API initDoc(ReaderContext*, uintptr_t, uintptr_t, const void*) {
  for (const std::string& f : g_script->fonts) {
    uint8_t logfont[MSW_LOGFONT_BYTES] = {};
    // The record starts zeroed, which gives a shorter name its NUL; a longer one is cut to 31
    // bytes.
    std::memcpy(logfont + MSW_LOGFONT_FACE_OFFSET, f.data(),
                std::min<size_t>(f.size(), 31));
    // Script order matters: the host numbers fonts from 1 as they arrive, and tkFont takes that
    // number less one.
    g_callback(g_cookie, MSW_CALLBACK_FONT, logfont);
  }
  if (g_script->registerHandlers) {
    // This record is gone when initDoc returns, so the host has to copy it during the callback.
    ObjectStreamHandlers h{};
    h.open = objOpen;
    h.read = objRead;
    h.close = objClose;
    g_callback(g_cookie, MSW_CALLBACK_OBJECT_HANDLERS, &h);
  }
  if (g_script->leakBlock) {
    g_leak = g_services->memory.alloc(&g_services->memory, 10);
  }
  return g_script->refuse ? 0 : 1;
}

int32_t MSW_API fill(ReaderContext*, uint8_t* out, int32_t* outBytes,
                     int32_t* percent, uintptr_t) {
  g_script->log.push_back("fill " + g_stream);
  // A stream the script doesn't mention gets an empty entry here and fails like a refused fill.
  auto& fills = g_script->fills[g_stream];
  if (fills.empty()) return 0;
  size_t& next = g_next[g_stream];
  // Past the script, the last fill repeats.
  const ScriptedFill& f = fills[std::min(next, fills.size() - 1)];
  // Advances before the result is checked, so a failed fill is used up too and the next call gets
  // the one after it.
  ++next;
  if (f.result == 0) return 0;
  // The count reported need not match what is copied: three bytes with reportedBytes 10 copy 3 and
  // report 10.
  if (!f.bytes.empty()) std::memcpy(out, f.bytes.data(), f.bytes.size());
  if (f.overrun) out[MSW_MAX_FILL_BYTES] = 0;
  *outBytes = f.reportedBytes >= 0 ? f.reportedBytes
                                   : static_cast<int32_t>(f.bytes.size());
  *percent = f.percent;
  return 1;
}

int32_t MSW_API openStream(ReaderContext*, int32_t which, int32_t mode) {
  g_script->log.push_back(std::string("open ") + name(which) + " " +
                          std::to_string(mode));
  // The stream changes even when the open is refused below. Which 0 with mode 2 selects the fills
  // under "header:2".
  g_stream = std::string(name(which)) + ":" + std::to_string(mode);
  const auto& refused = g_script->refuseOpen;
  return std::find(refused.begin(), refused.end(), name(which)) ==
         refused.end();
}

int32_t MSW_API closeStream(ReaderContext*, int32_t which) {
  g_script->log.push_back(std::string("close ") + name(which));
  g_stream = "main";
  const auto& refused = g_script->refuseClose;
  return std::find(refused.begin(), refused.end(), name(which)) ==
         refused.end();
}

// Low byte first: 900 is 0x384 and becomes 84 03 00 00.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

void setScript(Script* script) { g_script = script; }

ReaderEntryTable scriptedTable() {
  ReaderEntryTable t{};
  t.allocateContext = allocate;
  t.freeContext = freeContext;
  t.initDoc = initDoc;
  t.fillBuffer = fill;
  t.openStream = openStream;
  t.closeStream = closeStream;
  return t;
}

host::ReaderPlugin scriptedPlugin() {
  host::ReaderPlugin plugin;
  plugin.useTable(scriptedTable(), std::string(MSW_BINARY_DIR) + "/bin/" +
                                       host::containerLibraryName());
  return plugin;
}

std::vector<uint8_t> tkText(const std::string& text) {
  std::vector<uint8_t> v{TK_TEXT};
  put32(v, static_cast<uint32_t>(text.size()));
  v.insert(v.end(), text.begin(), text.end());
  return v;
}
std::vector<uint8_t> tkCode(uint8_t code) { return {code}; }
std::vector<uint8_t> tkLayout(int32_t headerMode, int32_t footerMode) {
  std::vector<uint8_t> v{TK_PAGE_LAYOUT, 2};
  for (uint32_t x : {12240u, 15840u, 1800u, 1440u, 1800u, 1440u}) put32(v, x);
  put32(v, static_cast<uint32_t>(headerMode));
  put32(v, static_cast<uint32_t>(footerMode));
  return v;
}
std::vector<uint8_t> tkColumns(uint32_t count, uint8_t flag, uint32_t spacing) {
  std::vector<uint8_t> v{TK_COLUMNS};
  put32(v, count);
  v.push_back(flag);
  put32(v, spacing);
  return v;
}
// Five bytes against the ten of tkColumns; the decoder reads them as an end only while a section
// is open.
std::vector<uint8_t> tkColumnsEnd() {
  std::vector<uint8_t> v{TK_COLUMNS};
  put32(v, 0);
  return v;
}
std::vector<uint8_t> tkAnchor(uint8_t kind) {
  std::vector<uint8_t> v{TK_FIELD, kind, MSW_FIELD_FORM_ANCHOR};
  put32(v, 2);
  return v;
}
// The decoder checks the length and value of this filler, so a date token is 53 bytes and a page
// number 23.
std::vector<uint8_t> tkField(uint8_t kind) {
  std::vector<uint8_t> v{TK_FIELD, kind, MSW_FIELD_FORM_FILL};
  v.insert(v.end(), kind == MSW_FIELD_DATE ? 50 : 20, 0x0B);
  return v;
}
std::vector<uint8_t> tkObject(const std::string& objectName, uint32_t v1,
                              uint32_t v2) {
  std::vector<uint8_t> v{TK_OBJECT};
  v.insert(v.end(), objectName.begin(), objectName.end());
  v.push_back(0);
  put32(v, v1);
  put32(v, v2);
  put32(v, 2);
  put32(v, 0);
  return v;
}
std::vector<uint8_t> tkFont(int32_t idMinusOne, uint32_t size) {
  std::vector<uint8_t> v{TK_FONT};
  put32(v, static_cast<uint32_t>(idMinusOne));
  put32(v, size);
  return v;
}
std::vector<uint8_t> tkAttr(uint32_t value) {
  std::vector<uint8_t> v{TK_ATTRIBUTE};
  put32(v, value);
  return v;
}
// The all-ones value picks the two-byte end form and so can't be sent as a colour.
std::vector<uint8_t> tkColour(uint32_t colorref) {
  if (colorref == 0xFFFFFFFFu) return {TK_COLOR, 2};
  std::vector<uint8_t> v{TK_COLOR, 0};
  put32(v, colorref);
  return v;
}
std::vector<uint8_t> tkParaFormat(int32_t a, int32_t b, int32_t c,
                                  uint8_t byte) {
  std::vector<uint8_t> v{TK_PARA_FORMAT};
  put32(v, static_cast<uint32_t>(a));
  put32(v, static_cast<uint32_t>(b));
  put32(v, static_cast<uint32_t>(c));
  v.push_back(byte);
  return v;
}
std::vector<uint8_t> tkTab(uint8_t leader) { return {TK_TAB, leader}; }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The mode is left out, so header:1 and header:2 record the same boundary line.
void RecordingSink::beginStream(host::StreamKind kind, int) {
  lines += std::string("[") + host::streamName(kind) + "]\n";
}

void RecordingSink::token(host::StreamKind, const host::Token& token,
                          const host::ObjectData* object) {
  lines += host::formatToken(token) + "\n";
  if (object != nullptr) objects.push_back(*object);
}

}  // namespace msw::test
