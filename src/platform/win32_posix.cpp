// The host side of the procedure table: library and procedure names resolve
// to stand-in procedures of the program's own, and error codes print with
// the English texts of the codes the stand-in uses.
#include <strings.h>

#include <array>
#include <string>
#include <utility>

#include "core/text.h"
#include "platform/platform.h"
#include "platform/registry_posix.h"
#include "platform/spool_cups_posix.h"
#include "platform/win32.h"
#include "platform/win32_error.h"

namespace win32 {
namespace {

// The stand-in system directory; only library paths and messages name it.
CallResult standInGetSystemDirectoryW(Arguments arguments) {
  // The arguments are the buffer and its size in characters; any other count fails without
  // touching memory.
  if (arguments.size() != 2) return CallResult{0, kErrorInvalidParameter};
  constexpr std::u16string_view kDirectory = u"C:\\Windows\\System32";
  auto* buffer = reinterpret_cast<char16_t*>(arguments[0]);
  const Word size = arguments[1];
  // The size counts the terminator. The directory is 19 characters, so a size of 19 or less, or a
  // null buffer, writes nothing and returns 20, the size to retry with. Success returns 19, the
  // length without the NUL.
  if (size <= kDirectory.size() || buffer == nullptr) {
    return CallResult{static_cast<uint32_t>(kDirectory.size() + 1), 0};
  }
  kDirectory.copy(buffer, kDirectory.size());
  buffer[kDirectory.size()] = u'\0';
  return CallResult{static_cast<uint32_t>(kDirectory.size()), 0};
}

// The stand-in message box: the caption and the text on standard error, as
// if the user had pressed OK at once (IDOK).
CallResult standInMessageBoxW(Arguments arguments) {
  // The arguments follow MessageBoxW: window, text, caption, style. The window and style are never
  // read.
  if (arguments.size() != 4) return CallResult{0, kErrorInvalidParameter};
  const auto* text = reinterpret_cast<const char16_t*>(arguments[1]);
  const auto* caption = reinterpret_cast<const char16_t*>(arguments[2]);
  // A null caption or a null text prints as an empty line.
  std::string shown = caption ? utf16ToUtf8(caption) : std::string();
  shown += '\n';
  shown += text ? utf16ToUtf8(text) : std::string();
  shown += '\n';
  // A true result from writeStandardError ends the call with result 0 and kErrorInvalidHandle.
  if (writeStandardError(shown)) return CallResult{0, kErrorInvalidHandle};
  constexpr uint32_t kIdOk = 1;
  // The result is IDOK whenever the text reached standard error.
  return CallResult{kIdOk, 0};
}

// One row of kStandIns. The loader hands out a row's address both as the module handle and as the
// procedure address.
struct StandIn {
  std::string_view library;
  std::string_view name;
  CallResult (*function)(Arguments);
};

// Every procedure the host build offers.
constexpr StandIn kStandIns[] = {
    {"kernel32.dll", "GetSystemDirectoryW", standInGetSystemDirectoryW},
    {"winspool.drv", "EnumPrintersW", cups::EnumPrintersW},
    {"winspool.drv", "GetDefaultPrinterW", cups::GetDefaultPrinterW},
    {"winspool.drv", "OpenPrinterW", cups::OpenPrinterW},
    {"winspool.drv", "ClosePrinter", cups::ClosePrinter},
    {"winspool.drv", "StartDocPrinterW", cups::StartDocPrinterW},
    {"winspool.drv", "EndDocPrinter", cups::EndDocPrinter},
    {"winspool.drv", "StartPagePrinter", cups::StartPagePrinter},
    {"winspool.drv", "EndPagePrinter", cups::EndPagePrinter},
    {"winspool.drv", "WritePrinter", cups::WritePrinter},
    {"user32.dll", "MessageBoxW", standInMessageBoxW},
    {"advapi32.dll", "RegCreateKeyExW", registry::RegCreateKeyExW},
    {"advapi32.dll", "RegSetValueExW", registry::RegSetValueExW},
    {"advapi32.dll", "RegDeleteValueW", registry::RegDeleteValueW},
    {"advapi32.dll", "RegOpenKeyExW", registry::RegOpenKeyExW},
    {"advapi32.dll", "RegQueryValueExW", registry::RegQueryValueExW},
    {"advapi32.dll", "RegCloseKey", registry::RegCloseKey},
};

// Drops any directory, so loadLibrary matches "C:\Windows\System32\WINSPOOL.DRV" by its file name
// alone.
std::string_view fileName(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Equal length plus a case-insensitive byte compare, so "WINSPOOL.DRV" matches "winspool.drv".
bool sameLibrary(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A module is the first stand-in of its library; a procedure its own entry.
class StandInLoader : public Loader {
 public:
  // The directory part of path is ignored; an unknown file name fails with kErrorModNotFound.
  Expected<void*> loadLibrary(const std::string& path) override {
    for (const StandIn& entry : kStandIns) {
      if (sameLibrary(entry.library, fileName(path))) {
        // The library's first row stands for the module; findProcedure finds the later rows
        // through its library name.
        return const_cast<StandIn*>(&entry);
      }
    }
    return Unexpected(systemError(kErrorModNotFound));
  }

  // module must come from loadLibrary. Library names compare as the table spells them and
  // procedure names compare exactly, so "writeprinter" fails with kErrorProcNotFound.
  Expected<void*> findProcedure(void* module,
                                const std::string& name) override {
    const auto* library = static_cast<const StandIn*>(module);
    for (const StandIn& entry : kStandIns) {
      if (entry.library == library->library && entry.name == name) {
        return const_cast<StandIn*>(&entry);
      }
    }
    return Unexpected(systemError(kErrorProcNotFound));
  }

  // address must come from findProcedure; the arguments go to the row's function unchanged.
  CallResult call(void* address, Arguments arguments) override {
    return static_cast<const StandIn*>(address)->function(arguments);
  }
};

}  // namespace

Loader& systemLoader() {
  // One loader serves the whole process; it is built on the first call.
  static StandInLoader loader;
  return loader;
}

}  // namespace win32

std::string systemMessage(uint32_t code) {
  using namespace win32;
  static constexpr std::array<std::pair<DWORD, std::string_view>, 18> kTexts = {
      {
          {kErrorSuccess, "The operation completed successfully."},
          {kErrorFileNotFound, "The system cannot find the file specified."},
          {kErrorAccessDenied, "Access is denied."},
          {kErrorInvalidHandle, "The handle is invalid."},
          {kErrorNotEnoughMemory,
           "Not enough memory resources are available to process this "
           "command."},
          {kErrorGenFailure,
           "A device attached to the system is not functioning."},
          {kErrorInvalidParameter, "The parameter is incorrect."},
          {kErrorInsufficientBuffer,
           "The data area passed to a system call is too small."},
          {kErrorInvalidLevel, "The system call level is not correct."},
          {kErrorMoreData, "More data is available."},
          {kErrorKeyDeleted,
           "Illegal operation attempted on a registry key that has been "
           "marked for deletion."},
          {kErrorModNotFound, "The specified module could not be found."},
          {kErrorProcNotFound, "The specified procedure could not be found."},
          {kErrorInvalidWindowHandle, "Invalid window handle."},
          {kRpcServerUnavailable, "The RPC server is unavailable."},
          {kErrorInvalidPrinterName, "The printer name is invalid."},
          {kErrorInvalidDatatype, "The specified datatype is invalid."},
          {kErrorInvalidPrinterState, "The state of the printer is invalid."},
      }};
  // kErrorSuccess has its own text here, but win32Error never asks for code 0 and reports the bare
  // name instead.
  for (const auto& [known, text] : kTexts) {
    if (known == code) return std::string(text);
  }
  return "winapi error #" + std::to_string(code);
}
