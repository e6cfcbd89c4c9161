#include "local_backend.h"

namespace {

// Stands in until the spooler backend is part of the build: a printer
// system with no printers at all.
class NoPrinters : public Backend {
 public:
  Expected<std::vector<Printer>> List(const Context&) override {
    return std::vector<Printer>();
  }
  Error Print(const Context&, std::string_view, std::string_view,
              std::string_view) override {
    return errPrinterNotFound;
  }
};

}  // namespace

std::unique_ptr<Backend> newLocalBackend() {
  return std::make_unique<NoPrinters>();
}
