// What every front end shares: the reply records that clients receive, the
// table of error codes with their HTTP statuses, the sentinel errors, the
// classification of print errors and the title rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_write.h"

inline constexpr std::string_view kAppName = "morvane-quillet";
inline constexpr int kApiVersion = 1;
// The version of this program, set by the build (QUILLET_VERSION).
extern const std::string_view kVersion;
// The platform this executable was built for, as hello and the log name it.
extern const std::string_view kOsName;
extern const std::string_view kArchName;

// The title used when a client gives none.
inline constexpr std::string_view kDefaultTitle = "MORVANE";
inline constexpr size_t kMaxTitleLength = 80;

namespace codes {
inline constexpr std::string_view kBadRequest = "BAD_REQUEST";
inline constexpr std::string_view kPrinterNotFound = "PRINTER_NOT_FOUND";
inline constexpr std::string_view kTooLarge = "TOO_LARGE";
inline constexpr std::string_view kPrintFailed = "PRINT_FAILED";
inline constexpr std::string_view kPrintUnknown = "PRINT_UNKNOWN";
inline constexpr std::string_view kOriginRefused = "ORIGIN_REFUSED";
inline constexpr std::string_view kHostRefused = "HOST_REFUSED";
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kMethodNotAllowed = "METHOD_NOT_ALLOWED";
inline constexpr std::string_view kTokenRefused = "TOKEN_REFUSED";
// Outside the status table: sent with 503 by the control endpoint.
inline constexpr std::string_view kPrintDrainBusy = "PRINT_DRAIN_BUSY";
// Outside the status table: the stdio service's unknown operation.
inline constexpr std::string_view kUnsupported = "UNSUPPORTED";
}  // namespace codes

// The HTTP status of a code of the table; none for codes outside it.
std::optional<int> httpStatusOf(std::string_view code);

// Sentinels, recognised by identity anywhere in a chain of wrapping.
extern const Error errPrinterNotFound;  // "printer not found"
extern const Error errPrintUnknown;     // "print result unknown"
extern const Error errPrintingActive;   // "admitted printing is still active"

// Marks err as unknown: "print result unknown: <err>", matching both.
Error printUnknown(const Error& err);
// The client code of a failed print: not found, then unknown, then failed.
std::string_view printErrorCode(const Error& err);

// A document title the front ends accept: valid UTF-8, at most 80 code
// points, no control character, no U+2028 or U+2029.
bool validTitle(std::string_view title);

struct Printer {
  std::string Name;
  bool Default = false;
  bool operator==(const Printer&) const = default;
};

struct helloReply {
  std::string App{kAppName};
  int API = kApiVersion;
  std::string Version{kVersion};
  std::string OS{kOsName};
  std::string Arch{kArchName};
};
struct errorBody {
  std::string Code;
};
struct errorReply {
  bool OK = false;
  errorBody Error;
};
struct okReply {
  bool OK = true;
};
struct printersReply {
  std::vector<Printer> Printers;
};
struct printReply {
  bool OK = true;
  int64_t Bytes = 0;
};

void writeJson(JsonWriter& out, const Printer& value);
void writeJson(JsonWriter& out, const helloReply& value);
void writeJson(JsonWriter& out, const errorBody& value);
void writeJson(JsonWriter& out, const errorReply& value);
void writeJson(JsonWriter& out, const okReply& value);
void writeJson(JsonWriter& out, const printersReply& value);
void writeJson(JsonWriter& out, const printReply& value);

// A record as one compact JSON text followed by one line feed.
template <typename Record>
std::string jsonLine(const Record& record) {
  JsonWriter out;
  writeJson(out, record);
  std::string text = out.take();
  text += '\n';
  return text;
}
