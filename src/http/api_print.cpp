// The printer list and the print endpoints.
#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "core/fold.h"
#include "core/json_read.h"
#include "core/text.h"
#include "http/api.h"
#include "http/compat.h"
#include "http/media_type.h"
#include "print/printer_names.h"

const Error errBodyTooLarge = Error::make("http: request body too large");

namespace {

// A body is read in parts of this size: a large body's bytes come from the
// socket straight into the part, so a larger part costs fewer system calls.
constexpr size_t kBodyPart = 256 * 1024;

// The buffer a body is read into: on the heap, since connection threads
// have small stacks, and not cleared first, so that a small body touches
// only the memory it fills.
std::unique_ptr<char[]> newBodyPart() {
  return std::make_unique_for_overwrite<char[]>(kBodyPart);
}

// The body, failing with errBodyTooLarge once more than limit bytes come.
class limitedBody {
 public:
  limitedBody(httpRequest& request, uint64_t limit)
      : request_(request), left_(limit) {}

  Expected<size_t> read(char* out, size_t size) {
    if (left_ == 0) {
      char probe;
      Expected<size_t> more = request_.readBody(&probe, 1);
      if (more && *more > 0) return Unexpected(errBodyTooLarge);
      return more;
    }
    Expected<size_t> got =
        request_.readBody(out, std::min<uint64_t>(size, left_));
    if (got) left_ -= *got;
    return got;
  }

 private:
  httpRequest& request_;
  uint64_t left_;
};

// Reads the body's one JSON object into out, the data straight into its
// decoder; returns the error of the body or of its JSON.
Error readPrintBody(httpRequest& request, printRequest& out) {
  JsonSchema schema{{
      JsonField::string("printer", &out.printer, kMaxPrinterNameBytes),
      JsonField::string("title", &out.title, kMaxTitleBytes),
      JsonField::sink("data", &out.data),
  }};
  if (const auto declared = request.contentLength()) {
    out.data.expect(*declared / 4 * 3);
  }
  if (out.room) {
    out.data.askForRoom([&out](size_t more) { return out.room->take(more); });
  }
  JsonObjectReader reader(schema, JsonTrailing::kNoSecondValue);
  limitedBody body(request, kMaxPrintBody);
  const std::unique_ptr<char[]> part = newBodyPart();
  while (reader.wantsMore()) {
    Expected<size_t> got = body.read(part.get(), kBodyPart);
    if (!got) return got.error();
    if (*got == 0) break;
    reader.write({part.get(), *got});
  }
  return reader.finish().error;
}

void refuse(printRequest& out, std::string_view code, std::string message) {
  out.code = code;
  out.message = std::move(message);
}

// Case-insensitive order first, then the exact names; stable otherwise.
void sortPrinters(std::vector<Printer>& printers) {
  std::vector<std::pair<std::string, Printer>> keyed;
  keyed.reserve(printers.size());
  for (Printer& printer : printers) {
    keyed.emplace_back(toLower(printer.Name), std::move(printer));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) {
                     if (a.first != b.first) return a.first < b.first;
                     return a.second.Name < b.second.Name;
                   });
  for (size_t i = 0; i < keyed.size(); ++i) {
    printers[i] = std::move(keyed[i].second);
  }
}

}  // namespace

std::string_view bodyErrorCode(const Error& error) {
  return error.is(errBodyTooLarge) ? codes::kTooLarge : codes::kBadRequest;
}

void drainBody(httpRequest& request) {
  const std::unique_ptr<char[]> part = newBodyPart();
  uint64_t left = kMaxDrainedBody;
  while (left > 0) {
    Expected<size_t> got =
        request.readBody(part.get(), std::min<uint64_t>(kBodyPart, left));
    if (!got || *got == 0) return;
    left -= *got;
  }
}

void readPrintRequest(httpResponse&, httpRequest& request, printRequest& out) {
  const std::vector<std::string_view> types =
      request.headerValues("Content-Type");
  if (!types.empty() && !types.front().empty()) {
    const Expected<std::string> type = parseMediaType(types.front());
    if (!type || *type != "application/json") {
      return refuse(out, codes::kBadRequest,
                    "content type " + quoteClipped(types.front()));
    }
  }
  if (const auto declared = request.contentLength();
      declared && *declared > kMaxPrintBody) {
    drainBody(request);
    return refuse(out, codes::kTooLarge,
                  "body of " + std::to_string(*declared) + " bytes");
  }
  const Error error = readPrintBody(request, out);
  // Memory the helper could not have is its own failure, not the client's.
  if (const Error& room = out.data.roomError()) {
    return refuse(out, codes::kPrintFailed, "body: " + room.message());
  }
  if (error.is(errJsonOutOfMemory)) {
    return refuse(out, codes::kPrintFailed, "body: " + error.message());
  }
  if (error) {
    const std::string_view code = bodyErrorCode(error);
    if (code == codes::kTooLarge) drainBody(request);
    return refuse(out, code, "body: " + error.message());
  }
  if (out.printer.empty()) return refuse(out, codes::kBadRequest, "no printer");
  if (out.printer.size() > kMaxPrinterNameBytes) {
    return refuse(out, codes::kBadRequest, "printer name too long");
  }
  if (out.data.finish()) {
    return refuse(out, codes::kBadRequest, "data is not standard base64");
  }
  if (out.data.bytes().empty()) {
    return refuse(out, codes::kBadRequest, "no data");
  }
  if (out.title.empty()) out.title = kDefaultTitle;
  if (!validTitle(out.title)) {
    return refuse(out, codes::kBadRequest,
                  "title too long or with control characters");
  }
}

void Server::handlePrinters(httpResponse& response, httpRequest& request) {
  const Context listing = request.context().withTimeout(listWait);
  Expected<std::vector<Printer>> printers = backend->List(listing);
  listing.cancel();
  if (!printers) {
    log.Printf("listing printers failed code={}: {}", codes::kPrintFailed,
               printers.error());
    writeError(response, codes::kPrintFailed);
    return;
  }
  sortPrinters(*printers);
  writeJSON(response, 200, printersReply{std::move(*printers)});
}

void Server::handlePrint(httpResponse& response, httpRequest& request) {
  printRequest job;
  job.room = std::make_unique<budgetShare>(bodyBudget, bodyBudgetWait);
  readPrintRequest(response, request, job);
  if (!job.code.empty()) {
    log.Printf("print {} code={}: {}",
               job.code == codes::kPrintFailed ? "failed" : "refused", job.code,
               job.message);
    writeError(response, job.code);
    return;
  }
  if (!admitPrint()) {
    writeError(response, codes::kPrintFailed);
    return;
  }
  // The reply is written before the admission is given back, so a drain
  // also waits for it.
  struct admission {
    Server& server;
    ~admission() { server.finishPrint(); }
  } admitted{*this};

  const std::string printer = job.printer;
  const std::string_view data = job.data.bytes();
  const Context waiting = request.context().withTimeout(lockWait);
  Expected<keyedLock::unlockFunc> unlock =
      locks.lock(waiting, printerKey(printer));
  waiting.cancel();
  if (!unlock) {
    log.Printf("print failed printer={} code={}: waiting for the printer: {}",
               quoteClipped(printer), codes::kPrintFailed, unlock.error());
    writeError(response, codes::kPrintFailed);
    return;
  }
  Error error;
  {
    // Given back however Print ends, before the reply is written.
    const struct release {
      keyedLock::unlockFunc& unlock;
      ~release() { unlock(); }
    } released{*unlock};
    try {
      error = backend->Print(withoutCancel(request.context()), printer,
                             job.title, data);
    } catch (const std::exception& e) {
      // Bytes may have gone out before the failure.
      error = printUnknown(Error::make(std::string("print: ") + e.what()));
    }
  }

  if (!error) {
    writeJSON(response, 200,
              printReply{true, static_cast<int64_t>(data.size())});
    return;
  }
  const std::string_view code = printErrorCode(error);
  // The outcome is known now: running out of memory for its log line must
  // not turn it into another.
  try {
    if (code == codes::kPrinterNotFound) {
      log.Printf("print refused printer={} code={}", quoteClipped(printer),
                 code);
    } else if (code == codes::kPrintUnknown) {
      log.Printf("print not confirmed printer={} bytes={} code={}: {}",
                 quoteClipped(printer), data.size(), code, error);
    } else {
      log.Printf("print failed printer={} bytes={} code={}: {}",
                 quoteClipped(printer), data.size(), code, error);
    }
  } catch (const std::bad_alloc&) {
  }
  writeError(response, code);
}
