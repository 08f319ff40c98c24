/*
 * Serves named byte streams from memory through a table of C functions, and can make chosen calls
 * fail or misreport. Each function finds its MemoryContainer through the source tag or the handle,
 * takes a number for its operation, checks the handle, applies planned faults and logs the call.
 * Handles stay in handles_ after closing, which lets a closed handle be told from an unknown one.
 * Opening a stream can also write a per-handle word into a watched ReaderContext, which later
 * calls on that stream can insist on. The container must outlive its source pointer and its
 * handles.
 */
#include "support/memory_container.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "interface/reader_context.h"

namespace msw::test {
namespace {

constexpr uint32_t kSourceMagic = 0x4D454D43;  // "MEMC"
constexpr uint32_t kHandleMagic = 0x48414E44;  // "HAND"
// Size of the block requested from the host for each handle. Nothing is stored in it; it makes
// handles show up in the host's allocation counts.
constexpr uint32_t kHandleBlockBytes = 24;

// Stream names are compared through this key, so case does not matter. The cast to unsigned char
// is needed because tolower is undefined for negative char values other than EOF.
std::string lower(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

// The result indexes opCalls_, which therefore needs a slot for each ContainerOp value.
size_t index(ContainerOp op) { return static_cast<size_t>(op); }

ContainerCall makeCall(ContainerOp op, uint32_t handle = 0) {
  ContainerCall call;
  call.op = op;
  call.handle = handle;
  return call;
}

}  // namespace

// State behind one ContainerHandle. Closing clears live but keeps the object and its magic, so a
// late call on the handle can still be recognised and reported.
struct MemoryContainer::Handle {
  uint32_t magic = kHandleMagic;
  MemoryContainer* owner = nullptr;
  uint32_t number = 0;
  bool duplicate = false;
  bool live = true;
  std::string stream;  // lower-case key of the selected stream; "" = none
  // Offset in the selected stream, -1 while there is none. A seek may leave it past the end.
  int64_t position = -1;
  HostMemory* memory = nullptr;
  // Host block held for this handle, or null if none was requested; release gives it back through
  // memory.
  void* block = nullptr;
};

// One planned fault. value is a byte limit for shortenRead and a signed shift for moveSeek and
// offsetTell; fail and failFrom do not use it.
struct MemoryContainer::Fault {
  enum Kind { fail, failFrom, shortenRead, moveSeek, offsetTell };
  Kind kind;
  ContainerOp op;
  uint32_t at;  // absolute call number of the op
  int32_t value;
};

const char* containerOpName(ContainerOp op) {
  switch (op) {
    case ContainerOp::open:
      return "open";
    case ContainerOp::duplicate:
      return "duplicate";
    case ContainerOp::openStream:
      return "openStream";
    case ContainerOp::seek:
      return "seek";
    case ContainerOp::tell:
      return "tell";
    case ContainerOp::read:
      return "read";
    case ContainerOp::close:
      return "close";
    case ContainerOp::closeDuplicate:
      return "closeDuplicate";
    case ContainerOp::closeStream:
      return "closeStream";
    case ContainerOp::openObjectStream:
      return "openObjectStream";
  }
  return "?";
}

// Builds one log line: a 16-byte read cut to 4 gives "read h1 16 -> 4 (injected)". A close shows
// no result.
std::string ContainerCall::text() const {
  std::ostringstream out;
  out << containerOpName(op);
  if (op != ContainerOp::open) out << " h" << handle;
  switch (op) {
    case ContainerOp::openStream:
    case ContainerOp::closeStream:
      out << ' ' << name;
      break;
    case ContainerOp::openObjectStream:
      out << ' ' << name << ' ' << a;
      break;
    case ContainerOp::seek:
      out << ' ' << a << ' ' << b;
      break;
    case ContainerOp::read:
      out << ' ' << a;
      break;
    default:
      break;
  }
  // Handle numbers start at 1, which leaves 0 free to mean that no handle was returned.
  if (op == ContainerOp::open || op == ContainerOp::duplicate) {
    if (result == 0) {
      out << " -> null";
    } else {
      out << " -> h" << result;
    }
  } else if (op != ContainerOp::close) {
    out << " -> " << result;
  }
  if (injected) out << " (injected)";
  return out.str();
}

// The table's functions: static, finding the container through the source
// or the handle.
struct ContainerThunks {
  using Self = MemoryContainer;
  using Handle = MemoryContainer::Handle;

  // Reads magic through the pointer, so a non-null handle must point at readable memory. Closed
  // handles pass and are caught later by lookup. A handle refused here leaves no count, log entry
  // or error, since no owner is known.
  static Handle* asHandle(ContainerHandle handle) {
    auto* h = static_cast<Handle*>(handle);
    if (h == nullptr || h->magic != kHandleMagic) return nullptr;
    return h;
  }

  static ContainerHandle MSW_API open(const void* source, HostMemory* memory) {
    auto* tag = static_cast<const Self::SourceTag*>(source);
    if (tag == nullptr || tag->magic != kSourceMagic) return nullptr;
    Self& self = *tag->self;
    // The number is taken before anything can fail, so refused calls count too and planned faults
    // keep their place.
    uint32_t call = self.nextCall(ContainerOp::open);
    ContainerCall entry = makeCall(ContainerOp::open);
    // Taken on entry, so the log shows the word as the caller left it, before a stream opening can
    // stamp a new one.
    entry.ioState = self.watchedIoState();
    if (self.fault(ContainerOp::open, call) || self.refuseOpen_) {
      entry.injected = true;
      self.log(entry);
      return nullptr;
    }
    // Only noted: the open goes on, and the handle gets no host block.
    if (self.allocate_ && memory == nullptr) {
      self.errors_.push_back("open without memory");
    }
    // Null here means that the host refused the block. The entry is logged with result 0 and not
    // marked as injected.
    Handle* h = self.newHandle(false, memory);
    if (h == nullptr) {
      self.log(entry);
      return nullptr;
    }
    entry.result = h->number;
    self.log(entry);
    return h;
  }

  static ContainerHandle MSW_API duplicate(ContainerHandle handle) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return nullptr;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::duplicate);
    ContainerCall entry = makeCall(ContainerOp::duplicate, h->number);
    entry.ioState = self.watchedIoState();
    // Checked before the faults, so a closed handle is reported even on a call that was planned to
    // fail.
    if (self.lookup(handle, ContainerOp::duplicate) == nullptr) {
      self.log(entry);
      return nullptr;
    }
    if (self.fault(ContainerOp::duplicate, call)) {
      entry.injected = true;
      self.log(entry);
      return nullptr;
    }
    // The copy takes over the host memory but not the stream or position; it starts with nothing
    // selected.
    Handle* copy = self.newHandle(true, h->memory);
    entry.result = copy == nullptr ? 0 : copy->number;
    self.log(entry);
    return copy;
  }

  static int32_t MSW_API openStream(ContainerHandle handle, const char* name) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return 0;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::openStream);
    ContainerCall entry = makeCall(ContainerOp::openStream, h->number);
    entry.name = name == nullptr ? "(null)" : name;
    entry.ioState = self.watchedIoState();
    // lookup stands first so that a bad handle is reported even when the name is null as well.
    if (self.lookup(handle, ContainerOp::openStream) == nullptr ||
        name == nullptr) {
      self.log(entry);
      return 0;
    }
    if (self.fault(ContainerOp::openStream, call)) {
      entry.injected = true;
      self.log(entry);
      return 0;
    }
    // An unknown name leaves the earlier selection and position as they were.
    if (self.findStream(name) == nullptr) {
      self.log(entry);
      return 0;
    }
    h->stream = lower(name);
    h->position = 0;
    // From here the watched context carries this handle's word, which seek, tell, read and
    // closeStream compare when it is required. The two opening calls do not compare it, as they
    // set it.
    self.stamp(*h);
    entry.result = 1;
    self.log(entry);
    return 1;
  }

  static int32_t MSW_API seek(ContainerHandle handle, int32_t offset,
                              int32_t origin) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return -1;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::seek);
    ContainerCall entry = makeCall(ContainerOp::seek, h->number);
    entry.a = offset;
    entry.b = origin;
    entry.ioState = self.watchedIoState();
    entry.result = -1;
    if (self.lookup(handle, ContainerOp::seek) == nullptr) {
      self.log(entry);
      return -1;
    }
    // A planned fault skips the word check. A mismatch is also marked as injected, and only its
    // message in errors_ tells the two apart.
    if (self.fault(ContainerOp::seek, call) || !self.ioStateMatches(*h)) {
      entry.injected = true;
      self.log(entry);
      return -1;
    }
    // Looked up afresh on each call, so replacing or removing a stream takes effect on handles
    // that already have it selected.
    const std::vector<uint8_t>* bytes =
        h->stream.empty() ? nullptr : self.findStream(h->stream);
    // Worked out in 64 bits so that position plus offset cannot overflow. For a stream of 100
    // bytes, MSW_SEEK_END with -20 gives 80.
    int64_t target = -1;
    if (bytes != nullptr) {
      switch (origin) {
        case MSW_SEEK_SET:
          target = offset;
          break;
        case MSW_SEEK_CUR:
          target = h->position + offset;
          break;
        case MSW_SEEK_END:
          target = static_cast<int64_t>(bytes->size()) + offset;
          break;
        default:
          target = -1;
          break;
      }
    }
    // A target past the end of the stream is allowed, and a read there returns 0. The upper limit
    // is what the int32_t result can carry.
    if (bytes == nullptr || target < 0 || target > INT32_MAX ||
        (origin != MSW_SEEK_SET && origin != MSW_SEEK_CUR &&
         origin != MSW_SEEK_END)) {
      self.log(entry);
      return -1;
    }
    // The shift moves the real position as well as the result: a target of 10 with a value of 3
    // stores and returns 13. Several shifts planned for the same call add up. If the sum leaves
    // the range, the position stays unchanged.
    for (const Self::Fault& f : self.faults_) {
      if (f.kind == Self::Fault::moveSeek && f.at == call) {
        target += f.value;
        entry.injected = true;
        if (target < 0 || target > INT32_MAX) {
          self.log(entry);
          return -1;
        }
      }
    }
    h->position = target;
    entry.result = target;
    self.log(entry);
    return static_cast<int32_t>(target);
  }

  static int32_t MSW_API tell(ContainerHandle handle) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return -1;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::tell);
    ContainerCall entry = makeCall(ContainerOp::tell, h->number);
    entry.ioState = self.watchedIoState();
    entry.result = -1;
    if (self.lookup(handle, ContainerOp::tell) == nullptr) {
      self.log(entry);
      return -1;
    }
    if (self.fault(ContainerOp::tell, call) || !self.ioStateMatches(*h)) {
      entry.injected = true;
      self.log(entry);
      return -1;
    }
    if (h->stream.empty()) {
      self.log(entry);
      return -1;
    }
    int64_t told = h->position;
    // Only the answer is shifted, unlike in seek: at position 40 with a value of -2 the caller is
    // told 38, while the next read still starts at 40.
    for (const Self::Fault& f : self.faults_) {
      if (f.kind == Self::Fault::offsetTell && f.at == call) {
        told += f.value;
        entry.injected = true;
      }
    }
    entry.result = told;
    self.log(entry);
    return static_cast<int32_t>(told);
  }

  static int32_t MSW_API read(ContainerHandle handle, void* buffer,
                              int32_t count) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return -1;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::read);
    ContainerCall entry = makeCall(ContainerOp::read, h->number);
    entry.a = count;
    entry.ioState = self.watchedIoState();
    entry.result = -1;
    if (self.lookup(handle, ContainerOp::read) == nullptr) {
      self.log(entry);
      return -1;
    }
    if (self.fault(ContainerOp::read, call) || !self.ioStateMatches(*h)) {
      entry.injected = true;
      self.log(entry);
      return -1;
    }
    const std::vector<uint8_t>* bytes =
        h->stream.empty() ? nullptr : self.findStream(h->stream);
    // A null buffer is accepted only for a count of 0.
    if (bytes == nullptr || count < 0 || (buffer == nullptr && count > 0)) {
      self.log(entry);
      return -1;
    }
    int64_t size = static_cast<int64_t>(bytes->size());
    // A position past the end counts as nothing available, not as a negative length.
    int64_t available = h->position >= size ? 0 : size - h->position;
    int64_t n = std::min<int64_t>(count, available);
    for (const Self::Fault& f : self.faults_) {
      // The limit acts only if it is below what would be read anyway. With 16 requested and 10
      // left, a limit of 4 gives 4, while 12 leaves 10 and no injected mark. A negative limit
      // reads 0 bytes.
      if (f.kind == Self::Fault::shortenRead && f.at == call && f.value < n) {
        n = std::max<int32_t>(f.value, 0);
        entry.injected = true;
      }
    }
    // Skipped for 0 bytes, when the buffer may be null or the position past the end of the data.
    if (n > 0) std::memcpy(buffer, bytes->data() + h->position, n);
    // Moves by what was delivered, so the read after a shortened one continues without a gap.
    h->position += n;
    entry.result = n;
    self.log(entry);
    return static_cast<int32_t>(n);
  }

  static int32_t MSW_API close(ContainerHandle handle) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return 0;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::close);
    ContainerCall entry = makeCall(ContainerOp::close, h->number);
    entry.ioState = self.watchedIoState();
    if (self.lookup(handle, ContainerOp::close) == nullptr) {
      self.log(entry);
      return 0;
    }
    // The handle stays live after a planned failure, so it still counts as open and can be closed
    // again.
    if (self.fault(ContainerOp::close, call)) {
      entry.injected = true;
      self.log(entry);
      return 0;
    }
    // The misuse is noted, but the duplicate is closed all the same.
    if (h->duplicate) {
      self.errors_.push_back("close of duplicate h" +
                             std::to_string(h->number));
    }
    release(*h);
    entry.result = 1;
    self.log(entry);
    return 1;
  }

  static int32_t MSW_API closeDuplicate(ContainerHandle handle) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return 0;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::closeDuplicate);
    ContainerCall entry = makeCall(ContainerOp::closeDuplicate, h->number);
    entry.ioState = self.watchedIoState();
    if (self.lookup(handle, ContainerOp::closeDuplicate) == nullptr) {
      self.log(entry);
      return 0;
    }
    if (self.fault(ContainerOp::closeDuplicate, call)) {
      entry.injected = true;
      self.log(entry);
      return 0;
    }
    // Stricter than close: a document handle is refused and stays open.
    if (!h->duplicate) {
      self.errors_.push_back("closeDuplicate of document h" +
                             std::to_string(h->number));
      self.log(entry);
      return 0;
    }
    release(*h);
    entry.result = 1;
    self.log(entry);
    return 1;
  }

  static int32_t MSW_API closeStream(ContainerHandle handle, const char* name) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return 0;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::closeStream);
    ContainerCall entry = makeCall(ContainerOp::closeStream, h->number);
    entry.name = name == nullptr ? "(null)" : name;
    entry.ioState = self.watchedIoState();
    if (self.lookup(handle, ContainerOp::closeStream) == nullptr ||
        name == nullptr) {
      self.log(entry);
      return 0;
    }
    if (self.fault(ContainerOp::closeStream, call) ||
        !self.ioStateMatches(*h)) {
      entry.injected = true;
      self.log(entry);
      return 0;
    }
    // The name must be that of the selected stream, ignoring case; otherwise the selection stays.
    if (h->stream.empty() || h->stream != lower(name)) {
      self.log(entry);
      return 0;
    }
    // The handle itself stays open, and the watched context keeps its word.
    h->stream.clear();
    h->position = -1;
    entry.result = 1;
    self.log(entry);
    return 1;
  }

  static int32_t MSW_API openObjectStream(ContainerHandle handle,
                                          const char* name, int32_t mode) {
    Handle* h = asHandle(handle);
    if (h == nullptr) return 0;
    Self& self = *h->owner;
    uint32_t call = self.nextCall(ContainerOp::openObjectStream);
    ContainerCall entry = makeCall(ContainerOp::openObjectStream, h->number);
    entry.name = name == nullptr ? "(null)" : name;
    entry.a = mode;
    entry.ioState = self.watchedIoState();
    if (self.lookup(handle, ContainerOp::openObjectStream) == nullptr ||
        name == nullptr) {
      self.log(entry);
      return 0;
    }
    if (self.fault(ContainerOp::openObjectStream, call)) {
      entry.injected = true;
      self.log(entry);
      return 0;
    }
    const std::vector<uint8_t>* bytes = self.findStream(name);
    if (bytes == nullptr) {
      self.log(entry);
      return 0;
    }
    // Replaces whatever stream this handle had selected. Unlike openStream, the result is the
    // stream's size; mode is only logged.
    h->stream = lower(name);
    h->position = 0;
    self.stamp(*h);
    entry.result = static_cast<int64_t>(bytes->size());
    self.log(entry);
    return static_cast<int32_t>(bytes->size());
  }

  // Shared end of close and closeDuplicate. The HostMemory given to open must still be usable
  // here. Clearing block keeps it from being freed twice.
  static void release(Handle& h) {
    h.live = false;
    h.stream.clear();
    h.position = -1;
    if (h.block != nullptr) {
      h.memory->free(h.memory, h.block);
      h.block = nullptr;
    }
  }
};

// The tag holds this object's address, which is how open gets from source() back to the container.
MemoryContainer::MemoryContainer() : tag_{kSourceMagic, this} {}

// Defined here because destroying handles_ needs the complete Handle type. Host blocks of handles
// still open are not given back, so a missing close shows up in the host as a live block.
MemoryContainer::~MemoryContainer() = default;

void MemoryContainer::addStream(const std::string& name,
                                std::vector<uint8_t> bytes) {
  streams_[lower(name)] = std::move(bytes);
}

void MemoryContainer::removeStream(const std::string& name) {
  streams_.erase(lower(name));
}

bool MemoryContainer::hasStream(const std::string& name) const {
  return streams_.count(lower(name)) != 0;
}

void MemoryContainer::refuseOpen(bool refuse) { refuseOpen_ = refuse; }

namespace {
void writeTable(ContainerIo& io) {
  // Clears the whole table first, so a slot not assigned below is null.
  std::memset(static_cast<void*>(&io), 0, sizeof io);
  io.open = &ContainerThunks::open;
  io.duplicate = &ContainerThunks::duplicate;
  io.openStream = &ContainerThunks::openStream;
  io.seek = &ContainerThunks::seek;
  io.tell = &ContainerThunks::tell;
  io.read = &ContainerThunks::read;
  io.close = &ContainerThunks::close;
  io.closeDuplicate = &ContainerThunks::closeDuplicate;
  io.closeStream = &ContainerThunks::closeStream;
  io.openObjectStream = &ContainerThunks::openObjectStream;
}

// Needs no container, because the functions find theirs through the source or handle. One fill
// function therefore serves all containers.
int32_t MSW_API fillThunk(ContainerIo* io) {
  if (io == nullptr) return 0;
  writeTable(*io);
  return 1;
}
}  // namespace

void MemoryContainer::fill(ContainerIo& io) const { writeTable(io); }

ContainerFillFn MemoryContainer::fillFunction() { return &fillThunk; }

const void* MemoryContainer::source() const { return &tag_; }

// The context is read on each logged call, so it must stay alive until it is replaced here or set
// to null.
void MemoryContainer::watch(ReaderContext* ctx) { watched_ = ctx; }
void MemoryContainer::stampIoState(bool on) { stamp_ = on; }
void MemoryContainer::requireIoState(bool on) { require_ = on; }
void MemoryContainer::allocateFromHost(bool on) { allocate_ = on; }

// n counts from now: after 3 reads, failing the second next one stores 5. Faults pile up, and 0
// adds nothing instead of cancelling earlier ones.
void MemoryContainer::failCall(ContainerOp op, uint32_t n) {
  if (n == 0) return;
  faults_.push_back(Fault{Fault::fail, op, opCalls_[index(op)] + n, 0});
}

void MemoryContainer::failCallsFrom(ContainerOp op, uint32_t n) {
  if (n == 0) return;
  faults_.push_back(Fault{Fault::failFrom, op, opCalls_[index(op)] + n, 0});
}

void MemoryContainer::shortRead(uint32_t n, int32_t bytes) {
  if (n == 0) return;
  faults_.push_back(Fault{Fault::shortenRead, ContainerOp::read,
                          opCalls_[index(ContainerOp::read)] + n, bytes});
}

void MemoryContainer::wrongSeek(uint32_t n, int32_t delta) {
  if (n == 0) return;
  faults_.push_back(Fault{Fault::moveSeek, ContainerOp::seek,
                          opCalls_[index(ContainerOp::seek)] + n, delta});
}

void MemoryContainer::wrongTell(uint32_t n, int32_t delta) {
  if (n == 0) return;
  faults_.push_back(Fault{Fault::offsetTell, ContainerOp::tell,
                          opCalls_[index(ContainerOp::tell)] + n, delta});
}

// A refusal set by refuseOpen is not a fault entry and stays in force.
void MemoryContainer::clearFaults() { faults_.clear(); }

const std::vector<ContainerCall>& MemoryContainer::calls() const {
  return calls_;
}

std::string MemoryContainer::callsText() const {
  std::string text;
  for (const ContainerCall& call : calls_) text += call.text() + "\n";
  return text;
}

std::vector<ContainerCall> MemoryContainer::callsOf(ContainerOp op) const {
  std::vector<ContainerCall> some;
  for (const ContainerCall& call : calls_) {
    if (call.op == op) some.push_back(call);
  }
  return some;
}

// Counts since construction, whatever clearCalls has removed from the log.
uint32_t MemoryContainer::count(ContainerOp op) const {
  return opCalls_[index(op)];
}

// opCalls_ is kept, since planned faults are stored as absolute call numbers.
void MemoryContainer::clearCalls() { calls_.clear(); }

uint32_t MemoryContainer::openHandles() const {
  uint32_t n = 0;
  for (const auto& h : handles_) n += h->live && !h->duplicate ? 1 : 0;
  return n;
}

uint32_t MemoryContainer::openDuplicates() const {
  uint32_t n = 0;
  for (const auto& h : handles_) n += h->live && h->duplicate ? 1 : 0;
  return n;
}

uint32_t MemoryContainer::selectedStreams() const {
  uint32_t n = 0;
  for (const auto& h : handles_) n += h->live && !h->stream.empty() ? 1 : 0;
  return n;
}

const std::vector<std::string>& MemoryContainer::errors() const {
  return errors_;
}

bool MemoryContainer::balanced() const {
  return openHandles() == 0 && openDuplicates() == 0 && errors_.empty();
}

// Compares addresses without following the argument, so any pointer value may be passed; a closed
// or unknown one gives 0.
uint32_t MemoryContainer::handleNumber(ContainerHandle handle) const {
  for (const auto& h : handles_) {
    if (h.get() == handle && h->live) return h->number;
  }
  return 0;
}

std::string MemoryContainer::selectedStream(ContainerHandle handle) const {
  for (const auto& h : handles_) {
    if (h.get() == handle && h->live) return h->stream;
  }
  return "";
}

int64_t MemoryContainer::position(ContainerHandle handle) const {
  for (const auto& h : handles_) {
    if (h.get() == handle && h->live) return h->position;
  }
  return -1;
}

MemoryContainer::Handle* MemoryContainer::newHandle(bool duplicate,
                                                    HostMemory* memory) {
  auto h = std::make_unique<Handle>();
  h->owner = this;
  // Entries are never removed from handles_, so numbers run 1, 2, 3 and are not reused.
  h->number = static_cast<uint32_t>(handles_.size()) + 1;
  h->duplicate = duplicate;
  h->memory = memory;
  // Done before the handle is stored: if the host refuses, the new Handle is dropped and uses up
  // no number.
  if (allocate_ && memory != nullptr) {
    h->block = memory->alloc(memory, kHandleBlockBytes);
    if (h->block == nullptr) return nullptr;
  }
  handles_.push_back(std::move(h));
  // The address stays valid as handles_ grows, because each Handle has its own allocation.
  return handles_.back().get();
}

// Returns the handle only if it is live. Otherwise it adds an error naming the operation, so
// callers need only log and return.
MemoryContainer::Handle* MemoryContainer::lookup(ContainerHandle handle,
                                                 ContainerOp op) {
  for (const auto& h : handles_) {
    if (h.get() != handle) continue;
    if (!h->live) {
      errors_.push_back(std::string(containerOpName(op)) +
                        " on closed handle h" + std::to_string(h->number));
      return nullptr;
    }
    return h.get();
  }
  errors_.push_back(std::string(containerOpName(op)) + " on unknown handle");
  return nullptr;
}

// Faults are not used up: failFrom goes on failing calls until clearFaults. The shortening and
// shifting kinds are left to read, seek and tell.
bool MemoryContainer::fault(ContainerOp op, uint32_t callNumber) const {
  for (const Fault& f : faults_) {
    if (f.op != op) continue;
    if (f.kind == Fault::fail && f.at == callNumber) return true;
    if (f.kind == Fault::failFrom && callNumber >= f.at) return true;
  }
  return false;
}

uint32_t MemoryContainer::nextCall(ContainerOp op) {
  return ++opCalls_[index(op)];
}

void MemoryContainer::log(ContainerCall call) {
  calls_.push_back(std::move(call));
}

uintptr_t MemoryContainer::watchedIoState() const {
  return watched_ == nullptr ? 0 : watched_->head.ioStateWord;
}

const std::vector<uint8_t>* MemoryContainer::findStream(
    const std::string& name) const {
  auto it = streams_.find(lower(name));
  return it == streams_.end() ? nullptr : &it->second;
}

// Requiring the word also turns stamping on, as a caller could not otherwise obtain the value it
// must present.
void MemoryContainer::stamp(const Handle& handle) {
  if ((stamp_ || require_) && watched_ != nullptr) {
    watched_->head.ioStateWord = ioStateFor(handle.number);
  }
}

// Passes if the check is off or no context is watched. Otherwise the word must be the one for this
// handle, so after a stream is opened on h2, h1's word must be put back before h1 is read.
bool MemoryContainer::ioStateMatches(const Handle& handle) {
  if (!require_ || watched_ == nullptr) return true;
  uintptr_t seen = watched_->head.ioStateWord;
  if (seen == ioStateFor(handle.number)) return true;
  std::ostringstream message;
  // Number bases persist in a stream, so std::dec is needed before the handle number; without it
  // h10 would print as ha.
  message << "ioStateWord 0x" << std::hex << seen << " on h" << std::dec
          << handle.number << ", wanted 0x" << std::hex
          << ioStateFor(handle.number);
  errors_.push_back(message.str());
  return false;
}

}  // namespace msw::test
