// Driving one document through the reader.
#include "host/tokens/document_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "host/plugin/host_services.h"

namespace msw::host {

namespace {

// Bytes after the fill buffer that the reader must never touch; checked
// after every fill so that an overrun is reported instead of going unseen.
constexpr size_t kGuardBytes = 4096;
constexpr uint8_t kGuardByte = 0xA5;
// The smallest piece one fill converts is a block piece of 512 bytes, and an
// in-text stream counts a byte 10 twice; every stream of a sound document
// ends well within this many fills.
constexpr uint64_t kFillsPerSourceByte512 = 2;
constexpr uint64_t kSpareFills = 64;
constexpr int32_t kObjectReadBytes = 64 * 1024;

// An object's name as the reader gave it, its control bytes shown as '?'.
std::string shownName(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return name;
}

// Said after a failure whose text before was kept.
constexpr const char* kKeptBefore = "; the text before it is kept";

bool isAnchor(const Token& t, uint8_t kind) {
  return t.code == TK_FIELD && t.byte == kind &&
         t.form == MSW_FIELD_FORM_ANCHOR;
}

// A token that shows something of the document: text, a tab, a field, an
// object (layout and formatting alone show nothing).
bool isContent(const Token& t) {
  return t.code == TK_TEXT || t.code == TK_TAB || t.code == TK_OBJECT ||
         (t.code == TK_FIELD && t.form != MSW_FIELD_FORM_ANCHOR);
}

class Driver {
 public:
  Driver(const ReaderPlugin& plugin, const DocumentSource& source,
         TokenSink& sink, const DriverOptions& options, FillBuffer& buffer,
         DriverAid* aid)
      : table_(plugin.entries()),
        source_(source),
        record_(source.record()),
        sink_(sink),
        options_(options),
        services_(plugin.containerPath(), &plugin.container()),
        buffer_(buffer),
        aid_(aid) {
    const uint64_t size = options.sourceBytes.has_value() ? *options.sourceBytes
                                                          : sourceSize(source);
    maxFills_ = options.maxFillsPerStream;
    if (maxFills_ == 0) {
      maxFills_ = size / 512 * kFillsPerSourceByte512 + kSpareFills;
    }
    // Objects are distinct bytes of the document: all of them together are
    // no larger than it, whatever a damaged table claims.
    objectBudget_ = std::max<uint64_t>(size, 1);
    // Where the container reads a file whole it does so with the host's
    // memory; that is the reader's due on top of its own tables.
    services_.setLimit(Services::kDefaultLimit + size);
  }

  DriverResult run() {
    int32_t err = 0;
    context_ = table_.allocateContext(callbacks_.cookie(),
                                      &DocumentCallbacks::callback, &err,
                                      services_.record(), 0);
    if (context_ == nullptr) {
      fail(Failure::noContext, "the reader could not allocate its context");
      finish();
      return result_;
    }
    if (table_.initDoc(context_, 0, 0, &record_) == 0) {
      fail(Failure::refused, aid_ != nullptr ? aid_->whyRefused(source_)
                                             : "the reader refused it");
      if (!options_.salvage || !openRepaired(0)) {
        finish();
        return result_;
      }
    }
    sink_.beginDocument(callbacks_);
    openingLevel_ = repairLevel_;
    lostAtOpening_ = lost_.size();
    bool whole = runStream(StreamKind::main, 0);
    // A first fill that fails leaves nothing to keep: a more reduced copy
    // may still give the whole text, into the same stream.
    while (!whole && options_.salvage && mainFills_ == 0 && mayGoOn() &&
           openRepaired(repairLevel_ + 1)) {
      whole = runStream(StreamKind::main, 0, false);
    }
    if (!whole && options_.salvage && mainFills_ == 0 && mayGoOn() &&
        openCutBeforeFailure()) {
      whole = runStream(StreamKind::main, 0, false);
    }
    if (whole) {
      readHeaderAndFooter();
    } else if (options_.salvage) {
      keepTextBefore();
    }
    if (options_.salvage) failWhenNothingRecovered();
    if (result_.ok()) sink_.endDocument();
    noteSalvage();
    finish();
    return result_;
  }

 private:
  // Hands the reader repaired copies of the document it refused: what the
  // container still reads of "MN0" with its header mended, then with less
  // and less beside its text. True once the reader opens one; the refusal
  // stands otherwise.
  bool openRepaired(int from) {
    if (aid_ == nullptr) return false;
    for (int level = from; level < 3; ++level) {
      RepairedCopy copy;
      if (!aid_->repairedCopy(level, copy)) return false;
      if (!openCopy(copy)) {
        // No context at all ends it; a copy the reader refuses leaves the
        // next, more reduced one to try.
        if (context_ == nullptr) return false;
        continue;
      }
      repairLevel_ = level;
      addLost(result_.message);
      for (const std::string& note : copy.notes) addLost(note);
      salvaged_ = std::move(copy.salvaged);
      result_.failure = Failure::none;
      result_.message.clear();
      return true;
    }
    return false;
  }

  // A main text whose fill failed keeps what came before: its stream is
  // closed off there and the document ends.
  void keepTextBefore() {
    if (!mayGoOn()) return;
    sink_.endStream(StreamKind::main);
    // The failure may be said already, from a copy tried before.
    auto said = std::find(lost_.begin(), lost_.end(), result_.message);
    if (said != lost_.end()) {
      *said += kKeptBefore;
    } else {
      addLost(result_.message + kKeptBefore);
    }
    result_.failure = Failure::none;
    result_.message.clear();
    result_.stream = StreamKind::main;
  }

  // A failure of the reader's fills, not of the host or of a reader that
  // overran its buffer.
  bool mayGoOn() const {
    if (overran_) return false;
    switch (result_.failure) {
      case Failure::fill:
      case Failure::stall:
      case Failure::malformed:
        return true;
      default:
        return false;
    }
  }

  // Each thing salvage gave up is said once, however many copies it tried.
  void addLost(const std::string& what) {
    if (std::find(lost_.begin(), lost_.end(), what) == lost_.end()) {
      lost_.push_back(what);
    }
  }

  // Salvage that gave nothing of the document's text recovered nothing: a
  // failure, not a document converted in part.
  void failWhenNothingRecovered() {
    if (lost_.empty() || !result_.ok() || contentTokens_ != 0) return;
    std::string reason;
    for (std::string part : lost_) {
      // Nothing came before the failure either.
      if (part.ends_with(kKeptBefore)) {
        part.erase(part.size() - std::string_view(kKeptBefore).size());
      }
      reason += (reason.empty() ? "" : "; ") + part;
    }
    lost_.clear();
    result_.failure = Failure::fill;
    result_.message =
        reason + "; nothing of its text could be recovered" + salvaged_;
  }

  // The first fill failed part way in every copy: a copy whose text ends
  // before the point where it fails keeps what comes before it. The point
  // is found by trying shorter texts, none of them handed to the sink.
  bool openCutBeforeFailure() {
    if (aid_ == nullptr) return false;
    const std::string failure = result_.message;
    uint32_t good = 0, bad = MSW_TEXT_CHUNK_BYTES;
    while (bad - good > 1 && !overran_) {
      const uint32_t mid = good + (bad - good) / 2;
      if (cutConverts(mid)) {
        good = mid;
      } else {
        bad = mid;
      }
    }
    if (good == 0 || overran_) return false;
    RepairedCopy copy;
    if (!aid_->cutCopy(cutLevel(), good, copy) || !openCopy(copy)) {
      return false;
    }
    repairLevel_ = cutLevel();
    // Of the copies tried since the document opened, none is used: what
    // they left out is not lost.
    lost_.resize(lostAtOpening_);
    addLost(failure);
    for (const std::string& note : copy.notes) addLost(note);
    addLost("the text from byte " + std::to_string(good) +
            " on is left out, since the reader fails there");
    salvaged_ = std::move(copy.salvaged);
    result_.failure = Failure::none;
    result_.message.clear();
    return true;
  }

  // The repair a cut copy starts from: the one the document opened with,
  // which keeps the most the reader accepts.
  int cutLevel() const { return std::max(openingLevel_, 0); }

  // Hands `copy` to a fresh context, with a fresh registry (fonts a refused
  // opening registered are not the copy's); true once the reader opens it.
  // A context that cannot be had leaves context_ null.
  bool openCopy(RepairedCopy& copy) {
    table_.freeContext(context_);
    context_ = nullptr;
    callbacks_ = DocumentCallbacks();
    int32_t err = 0;
    context_ = table_.allocateContext(callbacks_.cookie(),
                                      &DocumentCallbacks::callback, &err,
                                      services_.record(), 0);
    if (context_ == nullptr) return false;
    repaired_ = std::move(copy.source);
    record_ = repaired_->record();
    if (table_.initDoc(context_, 0, 0, &record_) == 0) return false;
    reading_ = repaired_.get();
    return true;
  }

  // Whether the copy with the text cut to `textBytes` opens and converts
  // its main text whole; in a context of its own, told to no one.
  bool cutConverts(uint32_t textBytes) {
    RepairedCopy copy;
    if (!aid_->cutCopy(cutLevel(), textBytes, copy)) return false;
    DocumentCallbacks callbacks;
    int32_t err = 0;
    ReaderContext* context =
        table_.allocateContext(callbacks.cookie(), &DocumentCallbacks::callback,
                               &err, services_.record(), 0);
    if (context == nullptr) return false;
    ContainerSource record = copy.source->record();
    bool whole = table_.initDoc(context, 0, 0, &record) != 0;
    DecodeState state;
    for (uint64_t fills = 0; whole; ++fills) {
      int32_t outBytes = -1, percent = -1;
      whole =
          fills < maxFills_ && table_.fillBuffer(context, buffer_.data(),
                                                 &outBytes, &percent, 0) != 0;
      if (!buffer_.guardIntact()) {
        buffer_.rearm();
        overran_ = true;
        whole = false;
      }
      whole = whole && outBytes >= 0 &&
              static_cast<uint64_t>(outBytes) <= MSW_MAX_FILL_BYTES &&
              percent >= 0 && percent <= 100;
      if (!whole) break;
      std::span<const uint8_t> bytes(buffer_.data(),
                                     static_cast<size_t>(outBytes));
      size_t offset = 0;
      Token token;
      DecodeStatus status;
      while ((status = decodeNext(bytes, offset, state, token)) ==
             DecodeStatus::ok) {
      }
      whole = status == DecodeStatus::end;
      if (percent >= 100) break;
    }
    table_.freeContext(context);
    return whole;
  }

  // One warning for all that salvage gave up.
  void noteSalvage() {
    if (lost_.empty() || !result_.ok()) return;
    std::string reason;
    for (const std::string& part : lost_) {
      reason += (reason.empty() ? "" : "; ") + part;
    }
    reason += salvaged_;
    // It weighs more than a header or footer lost beside it.
    result_.partialReason = reason;
    result_.partial = true;
    result_.warnings.insert(result_.warnings.begin(),
                            "converted in part: " + reason);
  }

  // Something of a document that otherwise converts is not in its output:
  // the result is partial, and the warning says what.
  void noteLoss(const std::string& what) {
    result_.partialReason += (result_.partial ? "; " : "") + what;
    result_.partial = true;
    result_.warnings.push_back("converted in part: " + what);
  }

  void fail(Failure failure, std::string message) {
    if (!result_.ok()) return;
    result_.failure = failure;
    result_.message = std::move(message);
  }

  void finish() {
    if (context_ != nullptr) {
      table_.freeContext(context_);
      context_ = nullptr;
    }
    result_.badFrees = services_.badFrees();
    result_.leakedBlocks = services_.reclaimLeaks();
    if (result_.leakedBlocks != 0) {
      result_.warnings.push_back("the reader left " +
                                 std::to_string(result_.leakedBlocks) +
                                 " blocks of memory allocated");
    }
    if (result_.badFrees != 0) {
      result_.warnings.push_back("the reader freed " +
                                 std::to_string(result_.badFrees) +
                                 " blocks it had not allocated");
    }
  }

  void readHeaderAndFooter() {
    struct Which {
      StreamKind kind;
      int32_t which;
      bool wanted;
      int mode;
      bool anchor;
    };
    const Which streams[] = {
        {StreamKind::header, 0, options_.readHeader, result_.headerMode,
         result_.headerAnchor},
        {StreamKind::footer, 1, options_.readFooter, result_.footerMode,
         result_.footerAnchor},
    };
    for (const Which& w : streams) {
      if (!w.wanted) continue;
      // The last layout token of the main text says how the text is kept;
      // when it says nothing, an anchor in the main text still shows that a
      // stretch of it was set aside.
      int openMode = 0;
      if (w.mode == MSW_STREAM_BLOCK) {
        openMode = MSW_STREAM_BLOCK;
      } else if (w.mode == MSW_STREAM_IN_TEXT || w.anchor) {
        openMode = MSW_STREAM_IN_TEXT;
      }
      if (openMode == 0) continue;
      std::string name = streamName(w.kind);
      if (table_.openStream(context_, w.which, openMode) == 0) {
        result_.stream = w.kind;
        fail(Failure::stream, "the " + name + " could not be opened");
        // The reader restores the main text at close even after a failed
        // open; leave it consistent before the context goes.
        bool closed = table_.closeStream(context_, w.which) != 0;
        if (!keepPartial() || !closed) return;
        continue;
      }
      bool ok = runStream(w.kind, openMode);
      // What the sink has of a stream that failed is closed off, so the
      // output stays well formed around it.
      if (!ok) sink_.endStream(w.kind);
      bool closed = table_.closeStream(context_, w.which) != 0;
      if (!closed && ok) {
        result_.stream = w.kind;
        fail(Failure::stream, "the " + name + " could not be closed");
      }
      // The main text is back only if the close worked: a footer after a
      // failed close would read from wherever the reader stopped.
      if (!result_.ok() && (!keepPartial() || !closed)) return;
    }
  }

  // Turns the failure of a header or footer into a document converted in
  // part, since the main text is whole; false when it stays a failure.
  bool keepPartial() {
    if (options_.headerFooterRequired || overran_) return false;
    switch (result_.failure) {
      case Failure::stream:
      case Failure::fill:
      case Failure::stall:
      case Failure::malformed:
        break;
      default:
        return false;
    }
    noteLoss(result_.message);
    result_.failure = Failure::none;
    result_.message.clear();
    result_.stream = StreamKind::main;
    result_.percent = 100;
    return true;
  }

  // Fills one stream to 100 percent.
  bool runStream(StreamKind kind, int mode, bool begin = true) {
    if (begin) sink_.beginStream(kind, mode);
    int lastPercent = 0;
    for (uint64_t number = 1;; ++number) {
      if (number > maxFills_) {
        result_.stream = kind;
        result_.percent = lastPercent;
        fail(Failure::stall, describe(kind) + " stopped advancing at " +
                                 std::to_string(lastPercent) + " percent");
        return false;
      }
      int32_t outBytes = -1;
      int32_t percent = -1;
      uint8_t* out = buffer_.data();
      int32_t r = table_.fillBuffer(context_, out, &outBytes, &percent, 0);
      if (!buffer_.guardIntact()) {
        // Armed again for the next document this buffer serves.
        buffer_.rearm();
        overran_ = true;
        result_.stream = kind;
        fail(Failure::malformed,
             "the reader wrote past the end of the fill buffer");
        return false;
      }
      if (r == 0) {
        result_.stream = kind;
        result_.percent = lastPercent;
        std::string message = describe(kind) + " failed at " +
                              std::to_string(lastPercent) + " percent";
        if (aid_ != nullptr) {
          std::string why = aid_->whyFillFailed(*reading_, kind, number - 1);
          if (!why.empty()) message += ": " + why;
        }
        fail(Failure::fill, message);
        return false;
      }
      if (outBytes < 0 ||
          static_cast<uint64_t>(outBytes) > MSW_MAX_FILL_BYTES || percent < 0 ||
          percent > 100) {
        result_.stream = kind;
        fail(Failure::malformed, "the reader reported an impossible fill (" +
                                     std::to_string(outBytes) + " bytes, " +
                                     std::to_string(percent) + " percent)");
        return false;
      }
      std::span<const uint8_t> bytes(out, static_cast<size_t>(outBytes));
      if (!deliver(kind, static_cast<int>(number), bytes, percent,
                   lastPercent)) {
        return false;
      }
      lastPercent = percent;
      result_.percent = percent;
      if (kind == StreamKind::main) ++mainFills_;
      if (kind == StreamKind::main && options_.progress) {
        options_.progress(percent);
      }
      if (options_.stop && options_.stop()) {
        result_.stream = kind;
        fail(Failure::stopped, describe(kind) + " stopped at " +
                                   std::to_string(percent) + " percent");
        return false;
      }
      if (percent >= 100) break;
    }
    sink_.endStream(kind);
    return true;
  }

  // Decodes the fill once to check it and find its objects, reads the
  // objects (between fills, as the reader expects), then hands the tokens
  // over with their objects.
  bool deliver(StreamKind kind, int number, std::span<const uint8_t> bytes,
               int percent, int lastPercent) {
    std::vector<ObjectData> objects;
    DecodeState check = state_;
    size_t offset = 0;
    Token token;
    for (;;) {
      size_t at = offset;
      DecodeStatus status = checkNext(bytes, offset, check, token);
      if (status == DecodeStatus::end) break;
      if (status != DecodeStatus::ok) {
        result_.stream = kind;
        result_.percent = lastPercent;
        fail(Failure::malformed,
             describe(kind) + " failed at " + std::to_string(lastPercent) +
                 " percent: the reader wrote " + describe(status) +
                 " at byte " + std::to_string(at) + " of fill " +
                 std::to_string(number) + " of the " + streamName(kind));
        return false;
      }
      if (token.code == TK_OBJECT && options_.readObjects) {
        objects.push_back(readObject(token.bytes));
        if (!result_.ok()) return false;
        // The output shows a placeholder where the object was: a loss.
        const ObjectData& o = objects.back();
        if (!o.read) {
          noteLoss("object " + shownName(o.name) +
                   " could not be read: " + o.error);
        }
      }
    }
    sink_.fill(kind, number, bytes, percent);
    offset = 0;
    size_t nextObject = 0;
    while (decodeNext(bytes, offset, state_, token) == DecodeStatus::ok) {
      const ObjectData* object = nullptr;
      if (token.code == TK_OBJECT) {
        ++result_.objects;
        if (nextObject < objects.size()) object = &objects[nextObject++];
      }
      if (kind == StreamKind::main) noteAnnouncements(token);
      if (isContent(token)) ++contentTokens_;
      sink_.token(kind, token, object);
    }
    return true;
  }

  void noteAnnouncements(const Token& t) {
    if (t.code == TK_PAGE_LAYOUT) {
      result_.headerMode = static_cast<int>(t.values[6]);
      result_.footerMode = static_cast<int>(t.values[7]);
    } else if (isAnchor(t, MSW_FIELD_HEADER_ANCHOR)) {
      result_.headerAnchor = true;
    } else if (isAnchor(t, MSW_FIELD_FOOTER_ANCHOR)) {
      result_.footerAnchor = true;
    }
  }

  ObjectData readObject(std::span<const uint8_t> nameBytes) {
    ObjectData object;
    object.name.assign(nameBytes.begin(), nameBytes.end());
    object.number = objectNumber(nameBytes);
    const ObjectStreamHandlers& h = callbacks_.handlers();
    if (!callbacks_.haveHandlers() || h.open == nullptr || h.read == nullptr ||
        h.close == nullptr) {
      object.error = "the reader registered no object handlers";
      return object;
    }
    HostStream stream{};
    stream.name = object.name.c_str();
    stream.context = context_;
    if (h.open(&stream) != 1) {
      object.error = "it cannot be opened";
      return object;
    }
    const uint64_t limit = objectBudget_;
    std::vector<uint8_t> chunk(kObjectReadBytes);
    bool complete = false;
    for (;;) {
      int32_t n = h.read(&stream, chunk.data(), kObjectReadBytes);
      if (n < 0 || n > kObjectReadBytes) {
        object.error = "its data cannot be read";
        break;
      }
      if (n == 0) {
        complete = true;
        break;
      }
      if (static_cast<uint64_t>(n) > limit - object.data.size()) {
        object.error = "the objects claim more data than the document holds";
        break;
      }
      object.data.insert(object.data.end(), chunk.begin(), chunk.begin() + n);
    }
    h.close(&stream);
    object.read = complete;
    if (!complete) {
      std::vector<uint8_t>().swap(object.data);
      return object;
    }
    objectBudget_ -= object.data.size();
    if (!options_.extractDirectory.empty()) {
      std::string error;
      if (aid_ == nullptr) {
        fail(Failure::output, "objects cannot be extracted here");
      } else if (!aid_->extractObject(object, result_.warnings, error)) {
        fail(Failure::output, error);
      }
    }
    return object;
  }

  static const char* describe(DecodeStatus status) {
    switch (status) {
      case DecodeStatus::truncated:
        return "a token cut short by the end of its fill";
      case DecodeStatus::unknownCode:
        return "a token of an unknown kind";
      default:
        return "a token with a value out of range";
    }
  }

  static std::string describe(StreamKind kind) {
    if (kind == StreamKind::main) return "conversion";
    return std::string("conversion of the ") + streamName(kind);
  }

  // The reader wrote past its buffer: it cannot be trusted with more.
  bool overran_ = false;
  const ReaderEntryTable& table_;
  const DocumentSource& source_;
  // What the reader reads: the source, or a repaired copy of it.
  const DocumentSource* reading_ = &source_;
  std::unique_ptr<DocumentSource> repaired_;
  std::vector<std::string> lost_;  // what salvage gave up, in words
  std::string salvaged_;           // how much of "MN0" the copy holds
  int repairLevel_ = -1;           // the repair the reader reads; -1 none
  int openingLevel_ = -1;          // the repair the document opened with
  size_t lostAtOpening_ = 0;       // of lost_, what the opening gave up
  uint64_t mainFills_ = 0;         // main-text fills handed to the sink
  uint64_t contentTokens_ = 0;     // tokens handed on that show something
  ContainerSource record_;
  TokenSink& sink_;
  const DriverOptions& options_;
  Services services_;
  DocumentCallbacks callbacks_;
  FillBuffer& buffer_;
  ReaderContext* context_ = nullptr;
  DecodeState state_;
  uint64_t maxFills_ = 0;
  uint64_t objectBudget_ = 0;  // object bytes the document can still hold
  DriverAid* aid_;
  DriverResult result_;
};

}  // namespace

void FillBuffer::Release::operator()(uint8_t* bytes) const { std::free(bytes); }

FillBuffer::FillBuffer()
    // Zeroed, so that a reader that claims more than it wrote shows fixed
    // bytes, never whatever the heap held; a block this size comes fresh
    // from the system already zero, so nothing is cleared by hand and only
    // the pages a fill touches are ever made.
    : bytes_(static_cast<uint8_t*>(
          std::calloc(MSW_MAX_FILL_BYTES + kGuardBytes, 1))) {
  if (bytes_ == nullptr) throw std::bad_alloc();
  rearm();
}

bool FillBuffer::guardIntact() const {
  // Against a copy of the pattern, as the C library compares fastest: this
  // runs after every fill.
  static constexpr auto kGuard = [] {
    std::array<uint8_t, kGuardBytes> pattern{};
    pattern.fill(kGuardByte);
    return pattern;
  }();
  return std::memcmp(bytes_.get() + MSW_MAX_FILL_BYTES, kGuard.data(),
                     kGuardBytes) == 0;
}

void FillBuffer::rearm() {
  std::memset(bytes_.get() + MSW_MAX_FILL_BYTES, kGuardByte, kGuardBytes);
}

const char* streamName(StreamKind kind) {
  switch (kind) {
    case StreamKind::main:
      return "main text";
    case StreamKind::header:
      return "header";
    case StreamKind::footer:
      return "footer";
  }
  return "stream";
}

uint64_t sourceSize(const DocumentSource& source) {
  if (source.inMemory) return source.memory.size();
  std::error_code ec;
  auto size = std::filesystem::file_size(source.path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

long objectNumber(std::span<const uint8_t> name) {
  if (name.empty() || name.size() > 9) return -1;
  long value = 0;
  for (uint8_t c : name) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

DriverResult driveDocument(const ReaderPlugin& plugin,
                           const DocumentSource& source, TokenSink& sink,
                           const DriverOptions& options, FillBuffer& buffer,
                           DriverAid* aid) {
  auto driver =
      std::make_unique<Driver>(plugin, source, sink, options, buffer, aid);
  return driver->run();
}

}  // namespace msw::host
