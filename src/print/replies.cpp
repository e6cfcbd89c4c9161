/*
 * Defines the build constants, the sentinel errors and the behaviour declared with the reply
 * records: the code-to-status lookup, the classification of print errors, the title check and one
 * writeJson per record. The writeJson overloads emit their keys in a fixed order and nest by
 * calling each other. For example, errorReply writes its body through the errorBody overload, and
 * printersReply writes each printer through the Printer overload. jsonLine in the header drives
 * them.
 */
#include "print/replies.h"

#include <array>
#include <utility>

#include "core/text.h"

const std::string_view kVersion = QUILLET_VERSION;
const std::string_view kOsName = QUILLET_OS;
const std::string_view kArchName = QUILLET_ARCH;

const Error errPrinterNotFound = Error::make("printer not found");
const Error errPrintUnknown = Error::make("print result unknown");
const Error errPrintingActive =
    Error::make("admitted printing is still active");

// A linear scan of the ten codes by exact byte comparison. "bad_request" and codes outside the
// table, such as PRINT_DRAIN_BUSY, give none. Several codes share one status, as three share 403.
std::optional<int> httpStatusOf(std::string_view code) {
  static const std::array<std::pair<std::string_view, int>, 10> kTable = {{
      {codes::kBadRequest, 400},
      {codes::kPrinterNotFound, 404},
      {codes::kTooLarge, 413},
      {codes::kPrintFailed, 502},
      {codes::kPrintUnknown, 502},
      {codes::kOriginRefused, 403},
      {codes::kHostRefused, 403},
      {codes::kNotFound, 404},
      {codes::kMethodNotAllowed, 405},
      {codes::kTokenRefused, 403},
  }};
  for (const auto& [name, status] : kTable) {
    if (name == code) return status;
  }
  return std::nullopt;
}

// Chains both the sentinel and err, so is() finds errPrintUnknown as well as anything err matched.
// For example, "boom" becomes "print result unknown: boom".
Error printUnknown(const Error& err) {
  return Error::wrapping(errPrintUnknown.message() + ": " + err.message(),
                         {errPrintUnknown, err});
}

// Not found is tested before unknown, so printUnknown of a wrapped errPrinterNotFound still
// reports PRINTER_NOT_FOUND.
std::string_view printErrorCode(const Error& err) {
  if (err.is(errPrinterNotFound)) return codes::kPrinterNotFound;
  if (err.is(errPrintUnknown)) return codes::kPrintUnknown;
  return codes::kPrintFailed;
}

bool validTitle(std::string_view title) {
  size_t count = 0;
  // count is the number of code points already accepted, and the limit is checked as the next code
  // point starts. With 80 'x' the loop ends without failing; with 81, count is 80 at the last one
  // and the title is refused.
  for (size_t pos = 0; pos < title.size(); ++count) {
    size_t length;
    const char32_t c = decodeUtf8(title, pos, length);
    // A one-byte replacement character marks a byte that does not decode; a U+FFFD actually
    // present in the text is decoded from more than one byte and is kept.
    if (c == kReplacementChar && length == 1) return false;
    if (isControl(c) || c == 0x2028 || c == 0x2029) return false;
    if (count == kMaxTitleLength) return false;
    pos += length;
  }
  return true;
}

// Keys appear in declaration order; the Printer fields become "name" and "default".
void writeJson(JsonWriter& out, const Printer& value) {
  out.beginObject();
  out.key("name").string(value.Name);
  out.key("default").boolean(value.Default);
  out.endObject();
}

void writeJson(JsonWriter& out, const helloReply& value) {
  out.beginObject();
  out.key("app").string(value.App);
  out.key("api").integer(value.API);
  out.key("version").string(value.Version);
  out.key("os").string(value.OS);
  out.key("arch").string(value.Arch);
  out.endObject();
}

void writeJson(JsonWriter& out, const errorBody& value) {
  out.beginObject().key("code").string(value.Code).endObject();
}

void writeJson(JsonWriter& out, const errorReply& value) {
  // The "error" key is left open, and the errorBody overload supplies its value object.
  out.beginObject().key("ok").boolean(value.OK).key("error");
  writeJson(out, value.Error);
  out.endObject();
}

void writeJson(JsonWriter& out, const okReply& value) {
  out.beginObject().key("ok").boolean(value.OK).endObject();
}

void writeJson(JsonWriter& out, const printersReply& value) {
  out.beginObject().key("printers").beginArray();
  for (const Printer& printer : value.Printers) writeJson(out, printer);
  out.endArray().endObject();
}

void writeJson(JsonWriter& out, const printReply& value) {
  out.beginObject();
  out.key("ok").boolean(value.OK);
  out.key("bytes").integer(value.Bytes);
  out.endObject();
}
