// The HTTP API: the Server that every request handler shares, its request
// gate and endpoints, and the admission and drain of print jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/context.h"
#include "core/memory_budget.h"
#include "data/logfile.h"
#include "http/http_message.h"
#include "platform/large_blocks.h"
#include "print/backend.h"
#include "print/keyed_lock.h"
#include "print/replies.h"

inline constexpr std::string_view kHelloPath = "/v1/hello";
inline constexpr std::string_view kPrintersPath = "/v1/printers";
inline constexpr std::string_view kPrintPath = "/v1/print";
inline constexpr std::string_view kQuitPath = "/v1/control/quit";
inline constexpr std::string_view kControlHeader = "X-Morvane-Control";

inline constexpr uint64_t kMaxPrintBody = 16777216;
// The spooler takes printer names of up to 220 UTF-16 units, at most three
// bytes of UTF-8 each; a longer name is refused before it is copied.
inline constexpr size_t kMaxPrinterNameBytes = 660;
// A title longer than this has more code points than any valid one.
inline constexpr size_t kMaxTitleBytes = 320;
// What the decoded data of the prints in flight may hold together, and how
// long a print waits for room in it.
inline constexpr size_t kPrintBodyBudget = size_t{256} << 20;
inline constexpr auto kPrintBodyBudgetWait = std::chrono::seconds(2);
inline constexpr uint64_t kMaxDrainedBody = 67108864;
inline constexpr int kDrainBusyStatus = 503;

// The error of reading past the body's size limit.
extern const Error errBodyTooLarge;

// One per serving process, shared by every request thread. The fields set
// by newServer are only read afterwards; jobs, draining and drainDone are
// guarded by jobsMu, locks has its own lock, quit fires at most once.
struct Server {
  using Duration = std::chrono::steady_clock::duration;

  helloReply hello;
  std::set<std::string, std::less<>> hosts;    // lower case, with the port
  std::set<std::string, std::less<>> origins;  // compared exactly
  std::string token;                           // may be empty
  std::shared_ptr<Backend> backend;
  Logger log;
  keyedLock locks;
  Duration lockWait = std::chrono::seconds(60);
  Duration listWait = std::chrono::seconds(20);
  Duration drainWait = std::chrono::seconds(60);
  // Shared by the bodies of the prints being read or printed.
  std::shared_ptr<memoryBudget> bodyBudget =
      std::make_shared<memoryBudget>(kPrintBodyBudget);
  Duration bodyBudgetWait = kPrintBodyBudgetWait;

  std::mutex jobsMu;
  int64_t jobs = 0;
  bool draining = false;
  // Fired (cancelled) when the last job finishes during a drain; none
  // before the first drain and after a failed one.
  std::optional<Context> drainDone;
  // Starts the timer that bounds a drain: the context ends when it
  // expires; cancelling it stops the timer.
  std::function<Context(Duration)> drainTimer;
  std::once_flag quitOnce;
  Context quit = Context::background().withCancel();

  // The gate: every request enters here and gets exactly one response.
  void ServeHTTP(httpResponse& response, httpRequest& request);
  void route(httpResponse& response, httpRequest& request);
  void handlePreflight(httpResponse& response, httpRequest& request);
  void handlePrinters(httpResponse& response, httpRequest& request);
  void handlePrint(httpResponse& response, httpRequest& request);
  void handleQuit(httpResponse& response, httpRequest& request);

  // Admits one print job unless a drain has begun.
  bool admitPrint();
  // Ends one admitted job; once for every admitPrint that returned true.
  void finishPrint();
  // True when no admitted job is left and none will be admitted any more;
  // false when jobs remain after the wait, admission then being open again.
  bool drainPrints(const Context& context);
  // Ends (is cancelled) once the control endpoint has accepted a quit.
  Context Quit() const { return quit; }
};

std::unique_ptr<Server> newServer(
    int port, std::string_view version, std::string_view osName,
    std::string_view archName, const std::vector<std::string>& origins,
    std::string token, std::shared_ptr<Backend> backend, Logger logger);

// True when the method is exactly method; otherwise writes the 405 reply.
bool allowMethod(httpResponse& response, const httpRequest& request,
                 std::string_view method);
// Writes an errorReply with the code and its status.
void writeError(httpResponse& response, std::string_view code);
// Writes one JSON reply: the text, a line feed, its type and length. A text
// that cannot be made becomes the PRINT_FAILED reply with status 500.
void writeJSONText(httpResponse& response, int status,
                   const std::function<std::string()>& serialise);
template <typename Record>
void writeJSON(httpResponse& response, int status, const Record& value) {
  writeJSONText(response, status, [&value] { return jsonLine(value); });
}

// A print request as the body gave it: the data decoded, the title
// defaulted; or the code and log message of a refusal.
struct printRequest {
  // The room that data takes in the server's budget (none: unbounded);
  // given back after data is freed.
  std::unique_ptr<budgetShare> room;
  std::string printer;
  std::string title;
  Base64Decoder data{Base64Form::kLenient, largeBlockMemory()};
  std::string_view code;  // empty when the request is acceptable
  std::string message;
};
void readPrintRequest(httpResponse& response, httpRequest& request,
                      printRequest& out);
// TOO_LARGE when the error is, or wraps, the read limit's; else BAD_REQUEST.
std::string_view bodyErrorCode(const Error& error);
// Reads and discards up to kMaxDrainedBody more bytes of the body.
void drainBody(httpRequest& request);
