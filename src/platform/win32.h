// The Win32 procedure table: the Windows functions the program calls by
// name (spooler, message box, registry, system directory), reached
// through libraries that are loaded lazily. Windows builds load every
// library except kernel32 by its full path in the system directory, so a
// library of the same name beside the program is never used; the host build
// resolves the same names to stand-in procedures of its own. Tests can
// replace any procedure with a scripted fake (FakeProcedure).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/win32types.h"

namespace win32 {

// What a call gives back: the procedure's result (every procedure of the
// table returns a 32-bit BOOL, DWORD, UINT, LONG or int) and the thread's
// last-error code right after the call, which may be 0.
struct CallResult {
  uint32_t result = 0;
  DWORD lastError = kErrorSuccess;
  // The last-error code as the system's error value (see systemError).
  Error error() const;
};

using Arguments = std::span<const Word>;
// A procedure the program implements itself: a stand-in or a test's fake.
using ProcedureFunction = std::function<CallResult(Arguments)>;

template <typename T>
Word word(T* pointer) {
  return reinterpret_cast<Word>(pointer);
}

// How libraries are loaded and procedures found and called: the system's
// loader in Windows builds, the stand-in in the host build. Failures are
// the system's error values (with their codes). Thread-safe.
class Loader {
 public:
  virtual ~Loader() = default;
  virtual Expected<void*> loadLibrary(const std::string& path) = 0;
  virtual Expected<void*> findProcedure(void* module,
                                        const std::string& name) = 0;
  virtual CallResult call(void* address, Arguments arguments) = 0;
};
// The loader of this build.
Loader& systemLoader();

// A library, loaded by its first successful load() and then kept loaded.
// A failed load is returned and not kept: the next load() tries again.
// Concurrent first loads are serialised by the library's own lock; once
// loaded, load() takes no lock.
class Library {
 public:
  Library(Loader& loader, std::string path);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& path() const { return path_; }
  Loader& loader() const { return loader_; }
  // The module, or "Failed to load <path>: <system message>".
  Expected<void*> load();

 private:
  Loader& loader_;
  const std::string path_;
  std::mutex mutex_;
  std::atomic<void*> module_{nullptr};
};

class FakeProcedure;

// A procedure of a library, found by its first successful find() and then
// kept. A failed lookup is returned and not kept. Call a procedure only
// after find() succeeded; call() on a procedure that was never found does
// nothing and reports ERROR_PROC_NOT_FOUND.
class Procedure {
 public:
  Procedure(Library& library, std::string name);
  Procedure(const Procedure&) = delete;
  Procedure& operator=(const Procedure&) = delete;

  const std::string& name() const { return name_; }
  // None, or the library's load error, or
  // "Failed to find <name> procedure in <path>: <system message>".
  Error find();
  CallResult call(std::initializer_list<Word> arguments);

 private:
  friend class FakeProcedure;
  struct Fake;

  Library& library_;
  const std::string name_;
  std::mutex mutex_;
  std::atomic<void*> address_{nullptr};
  std::atomic<Fake*> fake_{nullptr};
};

// For tests: while it lives, lookups of the procedure give lookupError
// (none by default) without touching its library, and calls go to fn.
// Fakes nest; the previous one returns when this one is destroyed. Make
// and destroy fakes while no other thread uses the procedure.
class FakeProcedure {
 public:
  FakeProcedure(Procedure& procedure, ProcedureFunction fn,
                Error lookupError = Error());
  FakeProcedure(const FakeProcedure&) = delete;
  FakeProcedure& operator=(const FakeProcedure&) = delete;
  ~FakeProcedure();
  // How many times the procedure was looked up while this fake lived.
  int lookups() const;

 private:
  Procedure& procedure_;
  Procedure::Fake* fake_;
  Procedure::Fake* previous_;
};

// The table: made once, at start-up. Member order is the start-up order:
// kernel32 first, then the system directory, then the libraries named by
// their full paths in it.
struct Table {
  explicit Table(Loader& loader);

  Library kernel32;
  Procedure GetSystemDirectoryW;
  const std::string systemDirectory;

  Library winspool;
  Procedure EnumPrintersW;
  Procedure GetDefaultPrinterW;
  Procedure OpenPrinterW;
  Procedure ClosePrinter;
  Procedure StartDocPrinterW;
  Procedure EndDocPrinter;
  Procedure StartPagePrinter;
  Procedure EndPagePrinter;
  Procedure WritePrinter;

  Library user32;
  Procedure MessageBoxW;

  // The registry; each returns its error code as its result (a LONG, 0 on
  // success) and leaves the last-error code alone.
  Library advapi32;
  // (HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
  //  DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
  //  PHKEY result, LPDWORD disposition)
  Procedure RegCreateKeyExW;
  // (HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
  //  const BYTE* data, DWORD dataBytes)
  Procedure RegSetValueExW;
  // (HKEY key, LPCWSTR valueName)
  Procedure RegDeleteValueW;
  // (HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
  Procedure RegOpenKeyExW;
  // (HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
  //  LPBYTE data, LPDWORD dataBytes)
  Procedure RegQueryValueExW;
  // (HKEY key)
  Procedure RegCloseKey;

  // The TCP table with owner process ids; returns its error code as its
  // result. (PVOID table, PDWORD bytes, BOOL sort, ULONG family,
  //  TCP_TABLE_CLASS tableClass, ULONG reserved)
  Library iphlpapi;
  Procedure GetExtendedTcpTable;
};

// The process's table over systemLoader(), made by its first use;
// preparePlatform() makes it before anything else runs.
Table& procedures();

// The system directory of the process, determined once (never empty).
const std::string& systemDirectory();

// The system directory from GetSystemDirectoryW (at most two calls, a
// first buffer of 300 units), else SystemRoot joined with "System32" when
// systemRoot is an absolute path, else "C:\Windows\System32".
std::string findSystemDirectory(Procedure& getSystemDirectoryW,
                                std::string_view systemRoot);

inline constexpr std::string_view kDefaultSystemDirectory =
    "C:\\Windows\\System32";

}  // namespace win32
