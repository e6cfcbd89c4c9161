/*
 * Loads libraries and finds procedures lazily, each once, with a checked cache: an acquire load of
 * the stored pointer, then a lock and a second check before asking the Loader. A procedure's calls
 * go to a test's fake while one is installed, else to the address its find() stored. Table builds
 * everything in member order, and procedures() makes one Table per process.
 */
#include "platform/win32.h"

#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/platform.h"
#include "platform/win32_error.h"
#include "platform/win32_path.h"

namespace win32 {

Error CallResult::error() const { return systemError(lastError); }

Library::Library(Loader& loader, std::string path)
    : loader_(loader), path_(std::move(path)) {}

Expected<void*> Library::load() {
  // Fast path without the lock; the acquire pairs with the release store below, so a module seen
  // here is fully published.
  if (void* module = module_.load(std::memory_order_acquire)) return module;
  std::lock_guard lock(mutex_);
  // Checked again under the lock, as another thread may have loaded it meanwhile; relaxed is
  // enough because the mutex orders it.
  if (void* module = module_.load(std::memory_order_relaxed)) return module;
  Expected<void*> loaded = loader_.loadLibrary(path_);
  if (!loaded) {
    return Unexpected(wrap("Failed to load " + path_, loaded.error()));
  }
  module_.store(*loaded, std::memory_order_release);
  return *loaded;
}

struct Procedure::Fake {
  ProcedureFunction fn;
  Error lookupError;
  std::atomic<int> lookups{0};
};

Procedure::Procedure(Library& library, std::string name)
    : library_(library), name_(std::move(name)) {}

Error Procedure::find() {
  if (Fake* fake = fake_.load(std::memory_order_acquire)) {
    ++fake->lookups;
    return fake->lookupError;
  }
  if (address_.load(std::memory_order_acquire)) return Error();
  std::lock_guard lock(mutex_);
  if (address_.load(std::memory_order_relaxed)) return Error();
  Expected<void*> module = library_.load();
  if (!module) return module.error();
  Expected<void*> address = library_.loader().findProcedure(*module, name_);
  if (!address) {
    return wrap("Failed to find " + name_ + " procedure in " + library_.path(),
                address.error());
  }
  address_.store(*address, std::memory_order_release);
  return Error();
}

CallResult Procedure::call(std::initializer_list<Word> arguments) {
  const Arguments span(arguments.begin(), arguments.size());
  if (Fake* fake = fake_.load(std::memory_order_acquire)) return fake->fn(span);
  void* address = address_.load(std::memory_order_acquire);
  if (!address) return CallResult{0, kErrorProcNotFound};
  return library_.loader().call(address, span);
}

// Swaps the fake in and keeps the one it replaced, so nested fakes are restored in reverse order
// as they are destroyed.
FakeProcedure::FakeProcedure(Procedure& procedure, ProcedureFunction fn,
                             Error lookupError)
    : procedure_(procedure),
      fake_(new Procedure::Fake{std::move(fn), std::move(lookupError)}),
      previous_(procedure.fake_.exchange(fake_)) {}

FakeProcedure::~FakeProcedure() {
  // Restored before the delete, so the procedure never points at the freed fake.
  procedure_.fake_.store(previous_);
  delete fake_;
}

int FakeProcedure::lookups() const { return fake_->lookups.load(); }

std::string findSystemDirectory(Procedure& getSystemDirectoryW,
                                std::string_view systemRoot) {
  constexpr size_t kFirstBuffer = 300;
  constexpr int kMaxCalls = 2;
  // An empty Error means the procedure was found; otherwise the fallbacks below are used.
  if (!getSystemDirectoryW.find()) {
    std::vector<char16_t> buffer(kFirstBuffer);
    for (int call = 0; call < kMaxCalls; ++call) {
      const uint32_t n =
          getSystemDirectoryW
              .call({word(buffer.data()), static_cast<Word>(buffer.size())})
              .result;
      if (n == 0) break;
      // A result below the buffer size is the length copied; a larger one is the size needed,
      // terminator included. For example, a 310-unit path returns 311 at first, then 310 from the
      // 311-unit buffer.
      if (n < buffer.size()) {
        return utf16ToUtf8(std::u16string_view(buffer.data(), n));
      }
      buffer.assign(n, u'\0');
    }
  }
  // SystemRoot is used only when absolute, so an empty or relative value cannot make the library
  // paths relative.
  if (!systemRoot.empty() && isAbsolutePath(systemRoot)) {
    return joinPath(systemRoot, "System32");
  }
  return std::string(kDefaultSystemDirectory);
}

// Members initialise in declaration order, so systemDirectory is set before the libraries are
// named by paths in it.
Table::Table(Loader& loader)
    : kernel32(loader, "kernel32.dll"),
      GetSystemDirectoryW(kernel32, "GetSystemDirectoryW"),
      systemDirectory(findSystemDirectory(GetSystemDirectoryW,
                                          environmentValue("SystemRoot"))),
      winspool(loader, joinPath(systemDirectory, "winspool.drv")),
      EnumPrintersW(winspool, "EnumPrintersW"),
      GetDefaultPrinterW(winspool, "GetDefaultPrinterW"),
      OpenPrinterW(winspool, "OpenPrinterW"),
      ClosePrinter(winspool, "ClosePrinter"),
      StartDocPrinterW(winspool, "StartDocPrinterW"),
      EndDocPrinter(winspool, "EndDocPrinter"),
      StartPagePrinter(winspool, "StartPagePrinter"),
      EndPagePrinter(winspool, "EndPagePrinter"),
      WritePrinter(winspool, "WritePrinter"),
      user32(loader, joinPath(systemDirectory, "user32.dll")),
      MessageBoxW(user32, "MessageBoxW"),
      advapi32(loader, joinPath(systemDirectory, "advapi32.dll")),
      RegCreateKeyExW(advapi32, "RegCreateKeyExW"),
      RegSetValueExW(advapi32, "RegSetValueExW"),
      RegDeleteValueW(advapi32, "RegDeleteValueW"),
      RegOpenKeyExW(advapi32, "RegOpenKeyExW"),
      RegQueryValueExW(advapi32, "RegQueryValueExW"),
      RegCloseKey(advapi32, "RegCloseKey"),
      iphlpapi(loader, joinPath(systemDirectory, "iphlpapi.dll")),
      GetExtendedTcpTable(iphlpapi, "GetExtendedTcpTable") {}

Table& procedures() {
  // A function-local static is built once, even when several threads first use it together.
  static Table table(systemLoader());
  return table;
}

const std::string& systemDirectory() { return procedures().systemDirectory; }

}  // namespace win32
