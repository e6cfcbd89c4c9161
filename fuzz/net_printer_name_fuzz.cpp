// Parses arbitrary network printer names and checks that an accepted name
// is exactly "tcp://" and the canonical text of what was parsed.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "print/netprint.h"

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::optional<netPrinterAddr> printer = parseNetPrinter(name);
  if (!printer) return 0;
  const std::string canonical = "tcp://" + printer->text();
  const std::optional<netPrinterAddr> again = parseNetPrinter(canonical);
  check(again && *again == *printer);
  // Strict forms: leading zeros, signs and spaces are refused, so the only
  // other spelling is the address in brackets.
  const std::string text = printer->text();
  const size_t colon = text.find(':');
  const std::string bracketed =
      "tcp://[" + text.substr(0, colon) + "]" + text.substr(colon);
  check(name == canonical || name == bracketed);
  privatePrinterAddr(*printer);
  return 0;
}
