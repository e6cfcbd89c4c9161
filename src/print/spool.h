// The spooler backend: the printers Windows knows (local printers and the
// user's connections) through winspool.drv, reached by the procedure table.
// It lists them with the default marked and prints raw bytes as one spooled
// document of one page. Nothing is cached but the once-only lookup of the
// procedures; every operation reads the printer list afresh. Safe to call
// from several threads at once; each print opens its own printer handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/win32.h"
#include "print/backend.h"
#include "print/spool_job.h"

inline constexpr win32::DWORD kEnumPrinterFlags =
    win32::kPrinterEnumLocal | win32::kPrinterEnumConnections;
inline constexpr int kEnumMaxCalls = 5;
inline constexpr int kDefaultPrinterMaxCalls = 3;
inline constexpr size_t kDefaultPrinterFirstBuffer = 256;   // UTF-16 units
inline constexpr size_t kDefaultPrinterMaxBuffer = 0x8000;  // UTF-16 units
inline constexpr size_t kWriteChunk = 65536;                // bytes
inline constexpr char16_t kRawDatatype[] = u"RAW";
inline constexpr char16_t kXpsPassDatatype[] = u"XPS_PASS";

class spoolBackend : public Backend {
 public:
  // The printers in the spooler's order, later case variants dropped, the
  // default marked; a failed default lookup leaves all unmarked.
  Expected<std::vector<Printer>> List(const Context& context) override;
  // Prints on the printer the name selects (exactly, else the one
  // case-insensitive match); errPrinterNotFound when none does.
  Error Print(const Context& context, std::string_view printer,
              std::string_view title, std::string_view data) override;
};

// The once-only lookup of the nine spooler procedures of a table, in the
// order EnumPrintersW, GetDefaultPrinterW, OpenPrinterW, ClosePrinter,
// StartDocPrinterW, EndDocPrinter, StartPagePrinter, EndPagePrinter,
// WritePrinter. The first load() stops at the first failure; every load()
// returns that first result, also when called concurrently.
class SpoolerLookup {
 public:
  explicit SpoolerLookup(win32::Table& table) : table_(table) {}
  Error load();

 private:
  win32::Table& table_;
  std::once_flag once_;
  Error error_;
};

// The lookup of the process's table.
Error loadSpooler();

// The names of all local printers and printer connections, in the
// spooler's order; empty names are left out.
Expected<std::vector<std::string>> enumPrinterNames();

// The default printer's name; empty when there is no default printer.
Expected<std::string> defaultPrinterName();

// Prints data (not empty) on the printer of exactly this name, as one
// document of data type "RAW" ("XPS_PASS" when the driver refuses "RAW").
Error rawPrint(std::string_view name, std::string_view title,
               std::string_view data);

// Writes all of data to the open page of handle in chunks of at most
// kWriteChunk bytes. Every error is marked with printUnknown.
WriteResult writePrinterAll(win32::Handle handle, std::string_view data);

// The names of the level 4 records at the start of buffer (size bytes):
// at most count records, and no more than fit. A name whose pointer does
// not lead to a NUL-terminated text inside the buffer is skipped.
std::vector<std::string> printerNamesFromBuffer(const std::byte* buffer,
                                                size_t size, uint32_t count);

// The NUL-terminated UTF-16 text at pointer, as UTF-8, only if pointer lies
// inside the buffer at an even offset and a NUL follows within it.
// Memory outside the buffer is never read.
std::optional<std::string> utf16InBuffer(const std::byte* buffer, size_t size,
                                         win32::Word pointer);
