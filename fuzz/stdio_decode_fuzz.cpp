// Runs whole request lines through the stdio service's decoder and
// dispatcher over a backend with no printers, and checks the reply rules.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stdio/stdio_service.h"

namespace {

class NoPrinters : public Backend {
 public:
  Expected<std::vector<Printer>> List(const Context&) override {
    return std::vector<Printer>();
  }
  Error Print(const Context&, std::string_view, std::string_view,
              std::string_view data) override {
    if (data.empty()) std::abort();  // never called without data
    return errPrinterNotFound;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t offset = 0;
  std::string output;
  NoPrinters backend;
  const Error error = serveStdio(
      Context::background(),
      [&](char* buffer, size_t room) -> Expected<size_t> {
        const size_t n = std::min(room, input.size() - offset);
        std::copy_n(input.data() + offset, n, buffer);
        offset += n;
        return n;
      },
      [&](std::string_view text) {
        output += text;
        return Error();
      },
      backend);
  if (error) std::abort();  // inputs here are far below the line limit
  size_t lines = 0;
  for (char c : input) lines += c == '\n';
  if (!input.empty() && input.back() != '\n') ++lines;
  size_t replies = 0;
  for (char c : output) replies += c == '\n';
  if (replies != lines) std::abort();
  return 0;
}
