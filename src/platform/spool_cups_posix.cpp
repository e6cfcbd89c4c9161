/*
 * Serves the Windows spooler procedures from libcups for the host build: each entry point unpacks
 * its Arguments, checks them as the Windows procedure does and returns a CallResult holding the
 * result and a Windows error code. OpenPrinterW resolves the queue's name over a fresh connection,
 * keeps that connection in a heap Queue and registers the Queue in a mutex-guarded set, against
 * which every later handle is looked up. A document runs StartDocPrinterW (create the job, open
 * its data request), WritePrinter (stream bytes), then EndDocPrinter; ClosePrinter cancels an
 * unfinished job and frees the Queue. Enumeration and the default printer each use a short-lived
 * connection of their own.
 */
#include "platform/spool_cups_posix.h"

#include <strings.h>
#include <sys/socket.h>

#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/cups_library_posix.h"
#include "platform/win32_printer_info.h"

namespace win32::cups {
namespace {

// Thirty seconds, given to httpConnect2 in milliseconds.
constexpr int kConnectTimeoutMs = 30000;

// Result 0 with the code, as a Windows BOOL procedure returns FALSE and sets the last error.
CallResult failure(DWORD code) { return CallResult{0, code}; }

// The procedures of libcups. The entry points that need no open printer
// check that the library loaded; a printer handle exists only if it did.
const cupsProcedures& lib() { return *cupsLibrary(); }

// The spooler is not there when its client library cannot be loaded.
bool libraryMissing() { return !cupsLibrary(); }
// Result 1 (TRUE) by default; StartDocPrinterW passes the job number instead.
CallResult success(uint32_t result = 1) { return CallResult{result, 0}; }

// The Windows code the spooler gives for what CUPS reported.
DWORD codeOf(ipp_status_t status) {
  // Any status not listed here becomes a generic failure.
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
      return kErrorInvalidPrinterName;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
      return kErrorInvalidPrinterState;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return kErrorAccessDenied;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
      return kErrorInvalidDatatype;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return kRpcServerUnavailable;
    default:
      return kErrorGenFailure;
  }
}

// IPP_STATUS_OK_EVENTS_COMPLETE is the highest successful status, so anything numerically above it
// is an error.
bool failed(ipp_status_t status) {
  return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// A null pointer gives an empty string, so a missing document name becomes an empty job title.
std::string utf8Of(const char16_t* text) {
  return text ? utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// One connection to the CUPS server that CUPS_SERVER (or the client
// configuration) names.
class Connection {
 public:
  // Connects blocking (the 1) with the client's server, port and encryption settings; if the
  // connection fails http_ stays null, so every user checks get() first.
  Connection()
      : http_(lib().httpConnect2(lib().cupsServer(), lib().ippPort(), nullptr,
                                 AF_UNSPEC, lib().cupsEncryption(), 1,
                                 kConnectTimeoutMs, nullptr)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (http_) lib().httpClose(http_);
  }
  http_t* get() const { return http_; }
  // Hands the connection to the caller, so the destructor no longer closes it; OpenPrinterW keeps
  // it in the Queue this way.
  http_t* release() { return std::exchange(http_, nullptr); }

 private:
  http_t* http_;
};

std::expected<std::vector<std::string>, DWORD> queueNames() {
  Connection connection;
  if (!connection.get()) return std::unexpected(kRpcServerUnavailable);
  ipp_t* request = lib().ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  lib().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                     "requested-attributes", nullptr, "printer-name");
  // The status is read at once, because cupsLastError reports the most recent request on this
  // thread.
  ipp_t* response = lib().cupsDoRequest(connection.get(), request, "/");
  const ipp_status_t status = lib().cupsLastError();
  std::vector<std::string> names;
  for (ipp_attribute_t* attribute =
           lib().ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
       attribute; attribute = lib().ippFindNextAttribute(
                      response, "printer-name", IPP_TAG_NAME)) {
    names.emplace_back(lib().ippGetString(attribute, 0, nullptr));
  }
  lib().ippDelete(response);
  // The server answers not-found when it has no printers, which is an empty list and not an error.
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<std::string>();
  if (failed(status)) return std::unexpected(codeOf(status));
  return names;
}

// The user's CUPS default (PRINTER, LPDEST, lpoptions, then the server's).
std::expected<std::string, DWORD> defaultQueue() {
  Connection connection;
  if (!connection.get()) return std::unexpected(kRpcServerUnavailable);
  // A null name asks for the default destination.
  cups_dest_t* dest =
      lib().cupsGetNamedDest(connection.get(), nullptr, nullptr);
  if (!dest) {
    const ipp_status_t status = lib().cupsLastError();
    if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
      return std::unexpected(kRpcServerUnavailable);
    }
    // Every other failure, including having no default at all, is reported as file-not-found.
    return std::unexpected(kErrorFileNotFound);
  }
  std::string name = dest->name;
  lib().cupsFreeDests(1, dest);
  return name;
}

// Characters a CUPS queue name cannot hold.
bool possibleQueueName(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
    if (std::string_view("/\\?'\"#").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The queue's own spelling of name, asked of the server.
std::expected<std::string, DWORD> findQueue(http_t* http,
                                            const std::string& name) {
  if (!possibleQueueName(name)) {
    return std::unexpected(kErrorInvalidPrinterName);
  }
  char uri[HTTP_MAX_URI];
  lib().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr,
                         "localhost", lib().ippPort(), "/printers/%s",
                         name.c_str());
  ipp_t* request = lib().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  lib().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri",
                     nullptr, uri);
  lib().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                     "requested-attributes", nullptr, "printer-name");
  ipp_t* response = lib().cupsDoRequest(http, request, "/");
  const ipp_status_t status = lib().cupsLastError();
  ipp_attribute_t* attribute =
      lib().ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
  // Copied before ippDelete, which frees the response that owns the string.
  std::string found =
      attribute ? lib().ippGetString(attribute, 0, nullptr) : std::string();
  lib().ippDelete(response);
  if (failed(status)) return std::unexpected(codeOf(status));
  // A successful reply without a printer-name still means no such queue.
  if (found.empty()) return std::unexpected(kErrorInvalidPrinterName);
  return found;
}

// An open printer: its own connection and at most one document.
struct Queue {
  // Owned by the Queue; null once abandonDocument has closed it.
  http_t* http = nullptr;
  // The server's spelling, returned by findQueue.
  std::string name;
  int job = 0;             // the job of the open document, 0 when none
  bool streaming = false;  // the document's data request is open
};

std::mutex queuesMutex;
// Every handle OpenPrinterW returned that has not been closed. Handles are looked up by pointer
// value, so an unknown or closed handle yields null instead of being dereferenced.
std::set<Queue*> openQueues;

Queue* queueOf(Word handle) {
  std::lock_guard lock(queuesMutex);
  auto it = openQueues.find(reinterpret_cast<Queue*>(handle));
  return it == openQueues.end() ? nullptr : *it;
}

// Removing the entry under the lock means a second ClosePrinter of the same handle finds nothing
// and reports an invalid handle.
Queue* takeQueue(Word handle) {
  std::lock_guard lock(queuesMutex);
  auto it = openQueues.find(reinterpret_cast<Queue*>(handle));
  if (it == openQueues.end()) return nullptr;
  Queue* queue = *it;
  openQueues.erase(it);
  return queue;
}

// Drops an unfinished document: the data request is abandoned with the
// connection, and the job is cancelled over a new one.
void abandonDocument(Queue& queue) {
  // Closing the connection drops the open data request; the cancel then goes over a new
  // connection, and is skipped if none can be made.
  lib().httpClose(queue.http);
  queue.http = nullptr;
  Connection connection;
  if (connection.get()) {
    lib().cupsCancelJob2(connection.get(), queue.name.c_str(), queue.job, 0);
  }
  queue.job = 0;
  queue.streaming = false;
}

}  // namespace

// EnumPrintersW(flags, name, level, buffer, size, needed, returned)
CallResult EnumPrintersW(Arguments arguments) {
  if (arguments.size() != 7) return failure(kErrorInvalidParameter);
  const auto flags = static_cast<DWORD>(arguments[0]);
  auto* buffer = reinterpret_cast<std::byte*>(arguments[3]);
  const auto size = static_cast<DWORD>(arguments[4]);
  auto* needed = reinterpret_cast<DWORD*>(arguments[5]);
  auto* returned = reinterpret_cast<DWORD*>(arguments[6]);
  // Only the local server can be enumerated (null name), and buffer may be null only with size 0,
  // so a caller can ask for the size first.
  if (arguments[1] != 0 || !needed || !returned || (!buffer && size != 0)) {
    return failure(kErrorInvalidParameter);
  }
  if (arguments[2] != kPrinterInfoLevel4) return failure(kErrorInvalidLevel);
  if (libraryMissing()) return failure(kRpcServerUnavailable);
  *needed = 0;
  *returned = 0;
  std::vector<std::string> names;
  // Without the local or connections flag no queue is asked for, and zero printers are packed.
  if (flags & (kPrinterEnumLocal | kPrinterEnumConnections)) {
    auto queues = queueNames();
    if (!queues) return failure(queues.error());
    names = std::move(*queues);
  }
  const PackedPrinters packed = packPrinterInfo4(names, buffer, size);
  *needed = packed.needed;
  // needed is already set, so the caller can retry with that many bytes; returned stays 0.
  if (!packed.fits) return failure(kErrorInsufficientBuffer);
  *returned = packed.returned;
  return success();
}

// GetDefaultPrinterW(buffer, in/out size in units)
CallResult GetDefaultPrinterW(Arguments arguments) {
  if (arguments.size() != 2) return failure(kErrorInvalidParameter);
  auto* buffer = reinterpret_cast<char16_t*>(arguments[0]);
  auto* size = reinterpret_cast<DWORD*>(arguments[1]);
  if (!size) return failure(kErrorInvalidParameter);
  if (libraryMissing()) return failure(kRpcServerUnavailable);
  auto name = defaultQueue();
  if (!name) return failure(name.error());
  const std::u16string wide = utf8ToUtf16(*name);
  // size counts char16_t units including the null: a 3-unit name needs 4, so *size 3 fails and is
  // set to 4.
  if (!buffer || *size <= wide.size()) {
    *size = static_cast<DWORD>(wide.size() + 1);
    return failure(kErrorInsufficientBuffer);
  }
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = u'\0';
  *size = static_cast<DWORD>(wide.size() + 1);
  return success();
}

// OpenPrinterW(name, out handle, defaults)
CallResult OpenPrinterW(Arguments arguments) {
  if (arguments.size() != 3) return failure(kErrorInvalidParameter);
  const auto* name = reinterpret_cast<const char16_t*>(arguments[0]);
  auto* handle = reinterpret_cast<Handle*>(arguments[1]);
  if (!handle) return failure(kErrorInvalidParameter);
  // A null name is refused outright.
  if (!name) return failure(kErrorInvalidPrinterName);
  if (libraryMissing()) return failure(kRpcServerUnavailable);
  Connection connection;
  if (!connection.get()) return failure(kRpcServerUnavailable);
  auto queueName = findQueue(connection.get(), utf8Of(name));
  if (!queueName) return failure(queueName.error());
  // The connection's ownership moves into the Queue; job 0 and streaming false mean no document.
  auto* queue = new Queue{connection.release(), std::move(*queueName)};
  {
    std::lock_guard lock(queuesMutex);
    openQueues.insert(queue);
  }
  *handle = word(queue);
  return success();
}

// ClosePrinter(handle)
CallResult ClosePrinter(Arguments arguments) {
  if (arguments.size() != 1) return failure(kErrorInvalidParameter);
  Queue* queue = takeQueue(arguments[0]);
  if (!queue) return failure(kErrorInvalidHandle);
  // An unfinished job is cancelled rather than printed.
  if (queue->job != 0) abandonDocument(*queue);
  // abandonDocument may already have closed and nulled the connection.
  if (queue->http) lib().httpClose(queue->http);
  delete queue;
  return success();
}

// StartDocPrinterW(handle, level, document record): the job number
CallResult StartDocPrinterW(Arguments arguments) {
  if (arguments.size() != 3) return failure(kErrorInvalidParameter);
  Queue* queue = queueOf(arguments[0]);
  if (!queue) return failure(kErrorInvalidHandle);
  if (arguments[1] != kDocInfoLevel1) return failure(kErrorInvalidLevel);
  const auto* info = reinterpret_cast<const DOC_INFO_1W*>(arguments[2]);
  // Printing to a file is not supported.
  if (!info || info->pOutputFile) return failure(kErrorInvalidParameter);
  // One document at a time per handle.
  if (queue->job != 0) return failure(kErrorInvalidPrinterState);
  const std::string datatype = utf8Of(info->pDatatype);
  // A null datatype means raw; otherwise only "RAW" is accepted, in any letter case.
  if (info->pDatatype && ::strcasecmp(datatype.c_str(), "RAW") != 0) {
    return failure(kErrorInvalidDatatype);
  }
  const std::string title = utf8Of(info->pDocName);
  const int job = lib().cupsCreateJob(queue->http, queue->name.c_str(),
                                      title.c_str(), 0, nullptr);
  // cupsCreateJob returns 0 on failure.
  if (job == 0) return failure(codeOf(lib().cupsLastError()));
  // Stored before the document starts, so abandonDocument can cancel the job if the start fails.
  queue->job = job;
  // The last flag 1 makes this the job's only document; streaming needs HTTP_STATUS_CONTINUE.
  if (lib().cupsStartDocument(queue->http, queue->name.c_str(), job,
                              title.c_str(), CUPS_FORMAT_RAW,
                              1) != HTTP_STATUS_CONTINUE) {
    const DWORD code = codeOf(lib().cupsLastError());
    abandonDocument(*queue);
    return failure(code);
  }
  queue->streaming = true;
  // The job number is the result, as StartDocPrinterW returns it on Windows.
  return success(static_cast<uint32_t>(job));
}

// StartPagePrinter(handle)
CallResult StartPagePrinter(Arguments arguments) {
  if (arguments.size() != 1) return failure(kErrorInvalidParameter);
  Queue* queue = queueOf(arguments[0]);
  if (!queue) return failure(kErrorInvalidHandle);
  // Pages are not sent to CUPS; only an open document is required.
  if (!queue->streaming) return failure(kErrorInvalidPrinterState);
  return success();
}

// WritePrinter(handle, data, size, out written)
CallResult WritePrinter(Arguments arguments) {
  if (arguments.size() != 4) return failure(kErrorInvalidParameter);
  Queue* queue = queueOf(arguments[0]);
  if (!queue) return failure(kErrorInvalidHandle);
  const auto* data = reinterpret_cast<const char*>(arguments[1]);
  const auto size = static_cast<DWORD>(arguments[2]);
  auto* written = reinterpret_cast<DWORD*>(arguments[3]);
  if (!written || (!data && size != 0)) return failure(kErrorInvalidParameter);
  *written = 0;
  if (!queue->streaming) return failure(kErrorInvalidPrinterState);
  // Zero bytes succeed without touching the request.
  if (size == 0) return success();
  if (lib().cupsWriteRequestData(queue->http, data, size) !=
      HTTP_STATUS_CONTINUE) {
    return failure(kErrorGenFailure);
  }
  *written = size;
  return success();
}

// EndPagePrinter(handle)
CallResult EndPagePrinter(Arguments arguments) {
  // Page ends need the same checks as page starts and send nothing.
  return StartPagePrinter(arguments);
}

// EndDocPrinter(handle): the job goes to the queue as it is.
CallResult EndDocPrinter(Arguments arguments) {
  if (arguments.size() != 1) return failure(kErrorInvalidParameter);
  Queue* queue = queueOf(arguments[0]);
  if (!queue) return failure(kErrorInvalidHandle);
  if (!queue->streaming) return failure(kErrorInvalidPrinterState);
  const ipp_status_t status =
      lib().cupsFinishDocument(queue->http, queue->name.c_str());
  // Cleared whether or not the finish succeeded, so the next StartDocPrinterW on this handle is
  // not refused as busy.
  queue->streaming = false;
  queue->job = 0;
  if (failed(status)) return failure(codeOf(status));
  return success();
}

}  // namespace win32::cups
