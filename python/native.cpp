// mswreader._native: the host bound into the interpreter, in process. The
// Python half (mswreader/__init__.py) turns what these functions return into
// the module's results and exceptions; everything here runs with the
// interpreter lock released while a document converts.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/archive/conversion.h"
#include "host/archive/file_info.h"
#include "host/archive/format_record.h"
#include "host/archive/probe.h"
#include "host/model/codepage.h"
#include "host/plugin/document_source.h"
#include "host/plugin/plugin_loader.h"
#include "host/tokens/document_driver.h"
#include "host/writers/writer.h"

namespace py = pybind11;
using namespace msw;

namespace {

// Plug-ins and code pages are made once per name for the life of the
// process and never change after, so any number of conversions share them.
class Registry {
 public:
  const host::ReaderPlugin* plugin(const std::string& path,
                                   std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = plugins_.find(path);
    if (found != plugins_.end()) return found->second.get();
    auto plugin = std::make_unique<host::ReaderPlugin>();
    if (!plugin->load(path, &error)) {
      error = "cannot load the reader plug-in: " + error;
      return nullptr;
    }
    if (!plugin->loadContainer(&error)) {
      error = "cannot load the container library: " + error;
      return nullptr;
    }
    return plugins_.emplace(path, std::move(plugin)).first->second.get();
  }

  const host::CodePage* codePage(const std::string& name, std::string& error) {
    if (name.empty()) return &host::CodePage::windows1252();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = codePages_.find(name);
    if (found != codePages_.end()) return found->second.get();
    auto page = std::make_unique<host::CodePage>(host::CodePage::windows1252());
    if (!page->build(name, &error)) {
      error = "encoding: " + error;
      return nullptr;
    }
    return codePages_.emplace(name, std::move(page)).first->second.get();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<host::ReaderPlugin>> plugins_;
  std::map<std::string, std::unique_ptr<host::CodePage>> codePages_;
};

Registry& registry() {
  static Registry r;
  return r;
}

// A fill buffer is large; each thread keeps one for all its documents.
host::FillBuffer& threadBuffer() {
  thread_local std::unique_ptr<host::FillBuffer> buffer;
  if (!buffer) buffer = std::make_unique<host::FillBuffer>();
  return *buffer;
}

// What every call is told: the plug-in, the document and the options that
// change the output. Checked with the lock held, before any work.
struct Call {
  const host::ReaderPlugin* plugin = nullptr;
  host::DocumentSource source;
  const host::CodePage* codePage = nullptr;
  std::string date;
  std::string status;  // set when the call cannot go on
  std::string message;
};

// The source, taken with the interpreter lock held.
void takeSource(Call& c, const py::object& path, const py::object& data) {
  if (!path.is_none()) {
    c.source.path = path.cast<std::string>();
  } else {
    c.source.inMemory = true;
    const std::string_view bytes = data.cast<std::string_view>();
    c.source.memory.assign(bytes.begin(), bytes.end());
  }
}

// The plug-in, code page and date; needs no interpreter lock. False with
// the status and message set when the call cannot go on.
bool settle(Call& c, const std::string& reader, const std::string& encoding,
            const std::string& date) {
  std::string error;
  c.plugin = registry().plugin(reader, error);
  if (c.plugin == nullptr) {
    c.status = "reader";
    c.message = error;
    return false;
  }
  c.codePage = registry().codePage(encoding, error);
  if (c.codePage == nullptr) {
    c.status = "usage";
    c.message = error;
    return false;
  }
  if (!host::conversionDate(date, c.date, &error)) {
    c.status = "usage";
    c.message = "date: " + error;
    return false;
  }
  return true;
}

Call prepare(const std::string& reader, const py::object& path,
             const py::object& data, const std::string& encoding,
             const std::string& date) {
  Call c;
  takeSource(c, path, data);
  settle(c, reader, encoding, date);
  return c;
}

// PDF needs its module, which lies beside the plug-in in the build tree and
// in every install; without it the format is not available here.
bool pdfReady(Call& c, host::Format format, const std::string& reader) {
  if (format != host::Format::pdf) return true;
  std::error_code ec;
  std::filesystem::path plugin = std::filesystem::absolute(reader, ec);
  if (ec) plugin = reader;
  std::string directory = plugin.parent_path().string();
  if (directory.empty()) directory = ".";
  std::string why;
  if (host::pdfModuleReady(directory, why)) return true;
  c.status = "no-format";
  c.message = why;
  return false;
}

// mswconv's own looks before it converts a named file.
bool lookAtPath(Call& c, std::optional<uint64_t>& size) {
  if (c.source.inMemory) {
    size = c.source.memory.size();
    return true;
  }
  struct stat st {};
  if (::stat(c.source.path.c_str(), &st) != 0) {
    c.status = "unreadable";
    c.message = "no such file";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    c.status = "unreadable";
    c.message = "is a directory";
    return false;
  }
  if (S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The module's name for what went wrong, so that the Python half can pick
// the exception: a refusal is told apart by a look at the file itself.
std::string failureStatus(const Call& c, const host::DriverResult& r) {
  switch (r.failure) {
    case host::Failure::none:
      return r.partial ? "partial" : "converted";
    case host::Failure::refused: {
      // As --info tells them apart (it converts nothing for a file that is
      // not a Works document, so this costs a refusal little).
      host::InfoOptions options;
      const std::string kind =
          host::fileInfo(*c.plugin, c.plugin->containerPath(), "-", c.source,
                         options)
              .kind;
      if (kind == "damaged" || kind == "works3" || kind == "works4") {
        return "damaged";
      }
      if (kind == "unreadable") return "unreadable";
      return "not-works";
    }
    case host::Failure::stopped:
      return "stopped";
    default:
      return "failed";
  }
}

bool onMainThread() {
  static const unsigned long mainThread = [] {
    return py::module_::import("threading")
        .attr("main_thread")()
        .attr("ident")
        .cast<unsigned long>();
  }();
  return PyThread_get_thread_ident() == mainThread;
}

// Signals reach Python only on its main thread: there, each fill takes the
// lock for a moment to let a handler run (Ctrl-C raises KeyboardInterrupt),
// and the conversion stops when one raised.
class Interruption {
 public:
  std::function<bool()> question() {
    if (!onMainThread()) return {};
    return [this] {
      py::gil_scoped_acquire gil;
      if (PyErr_CheckSignals() == 0) return false;
      raised_ = std::make_unique<py::error_already_set>();
      return true;
    };
  }
  // With the lock held: the handler's exception, raised again.
  void rethrow() {
    if (!raised_) return;
    std::unique_ptr<py::error_already_set> e = std::move(raised_);
    e->restore();
    throw py::error_already_set();
  }

 private:
  std::unique_ptr<py::error_already_set> raised_;
};

// Reasons may quote file names, which need not be UTF-8.
py::str text(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(
      s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

py::list toList(const std::vector<std::string>& strings) {
  py::list list;
  for (const std::string& s : strings) list.append(text(s));
  return list;
}

// (status, message, data, warnings, objects); status "converted" or
// "partial" when it converted, else why not.
py::tuple convert(const std::string& reader, const py::object& path,
                  const py::object& data, const std::string& format,
                  const std::string& date, const std::string& encoding,
                  bool headers, bool salvage, const std::string& title) {
  host::Format f{};
  if (!host::parseFormat(format, f)) {
    return py::make_tuple("usage", "unknown format \"" + format + "\"",
                          py::none(), py::list(), py::list());
  }
  Call c;
  takeSource(c, path, data);
  Interruption interruption;
  host::ConversionRequest request;
  request.stop = interruption.question();
  host::StringOutput out;
  host::ConversionOutcome outcome;
  std::string status;
  {
    // Everything from here to the result runs beside other threads.
    py::gil_scoped_release unlocked;
    std::optional<uint64_t> size;
    if (settle(c, reader, encoding, date) && pdfReady(c, f, reader) &&
        lookAtPath(c, size)) {
      request.format = f;
      request.writer.codePage = c.codePage;
      request.writer.date = c.date;
      request.writer.headers = headers;
      request.writer.title = title;
      // As mswconv names a package after its file, and standard input not.
      request.writer.sourceName = c.source.inMemory ? "" : title;
      request.salvage = salvage;
      request.sourceBytes = size;
      request.keepObjects = true;
      outcome =
          host::convertTo(*c.plugin, c.source, out, request, threadBuffer());
      status = failureStatus(c, outcome.result);
    }
  }
  if (!c.status.empty()) {
    return py::make_tuple(c.status, text(c.message), py::none(), py::list(),
                          py::list());
  }
  interruption.rethrow();
  const host::DriverResult& r = outcome.result;
  if (!r.ok()) {
    return py::make_tuple(status, text(r.message), py::none(),
                          toList(r.warnings), py::list());
  }
  // The output goes to memory, so only the writer itself fails here (a
  // package it could not make, no face to draw PDF with), and says why.
  if (!outcome.outputOk) {
    return py::make_tuple(
        "failed",
        text(outcome.outputError.empty() ? "the output could not be made"
                                         : outcome.outputError),
        py::none(), toList(r.warnings), py::list());
  }
  py::list objects;
  for (const host::KeptObject& o : outcome.objects) {
    objects.append(
        py::make_tuple(o.index, o.mediaType,
                       py::bytes(reinterpret_cast<const char*>(o.data.data()),
                                 o.data.size())));
  }
  py::bytes bytes(out.text);
  std::string().swap(out.text);
  return py::make_tuple(status, r.partial ? text(r.partialReason) : py::str(),
                        bytes, toList(r.warnings), objects);
}

// (status, message, json): the --info line, or why there is none.
py::tuple identify(const std::string& reader, const py::object& path,
                   const py::object& data, const std::string& name,
                   const std::string& encoding, const std::string& date) {
  Call c = prepare(reader, path, data, encoding, date);
  if (!c.status.empty()) {
    return py::make_tuple(c.status, text(c.message), py::none());
  }
  host::InfoOptions options;
  options.codePage = c.codePage;
  options.date = c.date;
  host::FileInfo info;
  {
    py::gil_scoped_release unlocked;
    info = host::fileInfo(*c.plugin, c.plugin->containerPath(), name, c.source,
                          options, &threadBuffer());
  }
  return py::make_tuple(info.kind, text(info.reason), py::bytes(info.json));
}

// (status, reason, format): "works" when it is a Works 3.0 or 4.0 document
// by its content (damaged or not), as mswconv -r decides what to convert;
// the format registry's record of it as JSON, as the walk's manifest has it.
py::tuple isWorks(const std::string& reader, const py::object& path,
                  const py::object& data) {
  Call c = prepare(reader, path, data, "", "");
  if (!c.status.empty()) {
    return py::make_tuple(c.status, text(c.message), py::bytes("null"));
  }
  host::Identification id;
  {
    py::gil_scoped_release unlocked;
    // The name counts only for a file too damaged to tell by its content,
    // as in a tree.
    const std::string name =
        c.source.inMemory
            ? std::string()
            : std::filesystem::path(c.source.path).filename().string();
    id = host::identifyDocument(c.plugin->containerPath(), c.source, name);
  }
  const char* kind =
      id.kind == host::FileKind::works || id.kind == host::FileKind::damaged
          ? "works"
      : id.kind == host::FileKind::unreadable ? "unreadable"
                                              : "other";
  return py::make_tuple(kind, text(id.reason),
                        py::bytes(host::formatRecordJson(id.format)));
}

// (date, error): what date fields show for `fixed` ("" = the default).
py::tuple conversionDate(const std::string& fixed) {
  std::string date, error;
  if (!host::conversionDate(fixed, date, &error)) {
    return py::make_tuple(py::none(), text(error));
  }
  return py::make_tuple(date, "");
}

// The --info line of an input that could not be read at all.
py::bytes unreadableInfo(const std::string& name, const std::string& reason,
                         const std::string& encoding, const std::string& date) {
  std::string error, day;
  host::InfoOptions options;
  options.codePage = registry().codePage(encoding, error);
  if (options.codePage == nullptr)
    options.codePage = &host::CodePage::windows1252();
  if (host::conversionDate(date, day, &error)) options.date = day;
  return py::bytes(host::unreadableInfo(name, reason, options).json);
}

// read(): the -t json writer runs on a thread of its own and hands over its
// lines through a queue that holds at most kQueuedBytes (and always at
// least one line), so a reader that takes paragraphs slowly holds back the
// conversion instead of letting it pile up.
class Session {
 public:
  static constexpr size_t kQueuedBytes = 1 << 20;

  Session(Call call, host::ConversionRequest request)
      : call_(std::move(call)), request_(std::move(request)) {
    request_.stop = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return cancelled_;
    };
    worker_ = std::thread([this] { run(); });
  }
  ~Session() { close(); }

  // The next line of the JSON, or None once the conversion has ended.
  py::object next() {
    for (;;) {
      std::string line;
      bool got = false, ended = false;
      {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_for(lock, std::chrono::milliseconds(50),
                        [this] { return !lines_.empty() || done_; });
        if (!lines_.empty()) {
          line = std::move(lines_.front());
          lines_.pop_front();
          queued_ -= line.size();
          got = true;
          room_.notify_one();
        } else {
          ended = done_;
        }
      }
      if (got) return py::bytes(line);
      if (ended) return py::none();
      if (PyErr_CheckSignals() != 0) {
        close();
        throw py::error_already_set();
      }
    }
  }

  // (status, message, warnings) once next() has given None.
  py::tuple outcome() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) return py::make_tuple("running", "", py::list());
    const host::DriverResult& r = outcome_.result;
    std::string message = r.ok() ? r.partialReason : r.message;
    return py::make_tuple(failureStatus(call_, r), text(message),
                          toList(r.warnings));
  }

  // Stops the conversion at its next fill and waits for the thread.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
      room_.notify_all();
    }
    if (worker_.joinable()) {
      py::gil_scoped_release unlocked;
      worker_.join();
    }
  }

 private:
  class Lines : public host::Output {
   public:
    explicit Lines(Session& s) : s_(s) {}
    bool write(std::string_view bytes) override {
      for (;;) {
        const size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
          partial_.append(bytes);
          return true;
        }
        partial_.append(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        if (!s_.push(std::move(partial_))) return false;
        partial_.clear();
      }
    }

   private:
    Session& s_;
    std::string partial_;
  };

  bool push(std::string line) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] {
      return cancelled_ || lines_.empty() || queued_ < kQueuedBytes;
    });
    if (cancelled_) return false;
    queued_ += line.size();
    lines_.push_back(std::move(line));
    ready_.notify_one();
    return true;
  }

  void run() {
    Lines out(*this);
    host::FillBuffer buffer;
    host::ConversionOutcome outcome =
        host::convertTo(*call_.plugin, call_.source, out, request_, buffer);
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = std::move(outcome);
    done_ = true;
    ready_.notify_all();
  }

  Call call_;
  host::ConversionRequest request_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> lines_;
  size_t queued_ = 0;
  bool cancelled_ = false;
  bool done_ = false;
  host::ConversionOutcome outcome_;
  std::thread worker_;
};

// (status, message, session): the session, or why there is none.
py::tuple startReading(const std::string& reader, const py::object& path,
                       const py::object& data, const std::string& date,
                       const std::string& encoding, bool salvage) {
  Call c = prepare(reader, path, data, encoding, date);
  std::optional<uint64_t> size;
  if (!c.status.empty() || !lookAtPath(c, size)) {
    return py::make_tuple(c.status, text(c.message), py::none());
  }
  host::ConversionRequest request;
  request.format = host::Format::json;
  request.writer.codePage = c.codePage;
  request.writer.date = c.date;
  request.salvage = salvage;
  request.sourceBytes = size;
  auto session = std::make_unique<Session>(std::move(c), std::move(request));
  return py::make_tuple("running", "", py::cast(std::move(session)));
}

// The Python half's ConversionFailed, for C++ exceptions that reach the
// interpreter; null until it is set, and kept for the life of the process.
PyObject* failureClass = nullptr;

void setFailureClass(py::object cls) {
  Py_XDECREF(failureClass);
  failureClass = cls.release().ptr();
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.def("set_failure_class", &setFailureClass);
  // Memory errors stay MemoryError; anything else the host throws is a
  // failed conversion with its reason.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const py::error_already_set&) {
      throw;
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const std::exception& e) {
      if (failureClass == nullptr) throw;
      PyErr_SetString(failureClass, e.what());
    }
  });
  m.doc() = "The mswreader host, in process (use the mswreader package).";
  m.attr("version") = MSW_VERSION;
  m.def("unreadable_info", &unreadableInfo);
  m.def("is_works", &isWorks);
  m.def("conversion_date", &conversionDate);
  m.def("reader_library_name", [] { return host::readerLibraryName(); });
  // Where the plug-in at `reader` finds its container library.
  m.def("container_path", [](const std::string& reader) {
    return py::bytes(host::joinPath(host::directoryOf(reader),
                                    host::containerLibraryName()));
  });
  m.def("convert", &convert, py::arg("reader"), py::arg("path"),
        py::arg("data"), py::arg("format"), py::arg("date"),
        py::arg("encoding"), py::arg("headers"), py::arg("salvage"),
        py::arg("title"));
  m.def("identify", &identify, py::arg("reader"), py::arg("path"),
        py::arg("data"), py::arg("name"), py::arg("encoding"), py::arg("date"));
  m.def("read", &startReading, py::arg("reader"), py::arg("path"),
        py::arg("data"), py::arg("date"), py::arg("encoding"),
        py::arg("salvage"));
  py::class_<Session>(m, "Session")
      .def("next", &Session::next)
      .def("outcome", &Session::outcome)
      .def("close", &Session::close);
}
