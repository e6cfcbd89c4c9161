// The Windows side of the procedure table: the system's loader and the
// system's error texts.
#include <windows.h>
#include <winspool.h>

#include <cstddef>
#include <utility>

#include "core/text.h"
#include "platform/win32.h"
#include "platform/win32_error.h"

// Our records must be the system's records.
static_assert(sizeof(win32::PRINTER_INFO_4W) == sizeof(::PRINTER_INFO_4W));
// Offsets as well as sizes must match, because records reach the system as raw bytes and words,
// where no type check applies.
static_assert(offsetof(win32::PRINTER_INFO_4W, pPrinterName) ==
              offsetof(::PRINTER_INFO_4W, pPrinterName));
static_assert(offsetof(win32::PRINTER_INFO_4W, Attributes) ==
              offsetof(::PRINTER_INFO_4W, Attributes));
static_assert(sizeof(win32::DOC_INFO_1W) == sizeof(::DOC_INFO_1W));
static_assert(offsetof(win32::DOC_INFO_1W, pDatatype) ==
              offsetof(::DOC_INFO_1W, pDatatype));
// Every argument, handles included, travels as one Word.
static_assert(sizeof(win32::Word) == sizeof(HANDLE));
static_assert(win32::kPrinterEnumLocal == PRINTER_ENUM_LOCAL);
static_assert(win32::kPrinterEnumConnections == PRINTER_ENUM_CONNECTIONS);
static_assert(win32::kErrorInvalidDatatype == ERROR_INVALID_DATATYPE);
static_assert(win32::kErrorInvalidPrinterName == ERROR_INVALID_PRINTER_NAME);
static_assert(win32::kErrorMoreData == ERROR_MORE_DATA);
static_assert(win32::kErrorKeyDeleted == ERROR_KEY_DELETED);
static_assert(win32::kKeyQueryValue == KEY_QUERY_VALUE);
static_assert(win32::kKeySetValue == KEY_SET_VALUE);
static_assert(win32::kRegOptionNonVolatile == REG_OPTION_NON_VOLATILE);
static_assert(win32::kRegSz == REG_SZ);
static_assert(win32::kRegExpandSz == REG_EXPAND_SZ);
static_assert(win32::kRegDword == REG_DWORD);

namespace win32 {
namespace {

// Calls take 0 to 12 arguments; call refuses more before dispatching.
constexpr size_t kMaxArguments = 12;

// Calls address as a WINAPI function of sizeof...(I) word arguments.
template <size_t... I>
uint32_t invoke(void* address, const Word* arguments,
                std::index_sequence<I...>) {
  using Function = uint32_t(WINAPI*)(decltype((void)I, Word())...);
  // decltype((void)I, Word()) is Word for every I, so the pack gives one Word parameter per
  // argument.
  return reinterpret_cast<Function>(address)(arguments[I]...);
}

// Walks N up from 0 at compile time to the instantiation whose count equals arguments.size(); any
// N past 12 returns 0.
template <size_t N>
uint32_t invokeWith(void* address, Arguments arguments) {
  if constexpr (N > kMaxArguments) {
    return 0;
  } else {
    if (arguments.size() == N) {
      return invoke(address, arguments.data(), std::make_index_sequence<N>());
    }
    return invokeWith<N + 1>(address, arguments);
  }
}

class SystemLoader : public Loader {
 public:
  Expected<void*> loadLibrary(const std::string& path) override {
    const std::u16string wide = utf8ToUtf16(path);
    const auto* name = reinterpret_cast<const wchar_t*>(wide.c_str());
    // A bare name is searched for only in system32; a path is loaded as given.
    HMODULE module = ::LoadLibraryExW(
        name, nullptr, isBareName(path) ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
    // Windows without the 2011 loader update knows no search flags; a bare
    // name there is only ever the kernel, which the system keeps loaded.
    if (!module && isBareName(path) &&
        ::GetLastError() == ERROR_INVALID_PARAMETER) {
      // The retry without flags uses the default search order.
      module = ::LoadLibraryExW(name, nullptr, 0);
    }
    // The system code becomes the error's code, which errnoOf reads back.
    if (!module) return Unexpected(systemError(::GetLastError()));
    return reinterpret_cast<void*>(module);
  }

  Expected<void*> findProcedure(void* module,
                                const std::string& name) override {
    FARPROC address =
        ::GetProcAddress(static_cast<HMODULE>(module), name.c_str());
    if (!address) return Unexpected(systemError(::GetLastError()));
    return reinterpret_cast<void*>(address);
  }

  CallResult call(void* address, Arguments arguments) override {
    if (arguments.size() > kMaxArguments) {
      return CallResult{0, kErrorInvalidParameter};
    }
    // A failing procedure that sets no code must not report an older one.
    ::SetLastError(0);
    // There are at most 12 arguments here, so invokeWith reaches a matching instantiation.
    const uint32_t result = invokeWith<0>(address, arguments);
    // The code is read straight after the call, before anything else can set it.
    return CallResult{result, ::GetLastError()};
  }

 private:
  // kernel32 is named by its file name; every other library by full path.
  static bool isBareName(const std::string& path) {
    // Any backslash, slash or colon makes the string a path.
    return path.find_first_of("\\/:") == std::string::npos;
  }
};

std::u16string formatMessage(uint32_t code, DWORD language) {
  wchar_t* text = nullptr;
  // The system allocates the text and stores its address in text; placeholders such as %1 are left
  // as written.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Zero means the system has no text for the code in that language.
  if (n == 0 || !text) return std::u16string();
  std::u16string message(reinterpret_cast<const char16_t*>(text), n);
  ::LocalFree(text);
  return message;
}

}  // namespace

Loader& systemLoader() {
  // Built on the first call and shared by the whole process.
  static SystemLoader loader;
  return loader;
}

}  // namespace win32

std::string systemMessage(uint32_t code) {
  // US English is tried first; if that has no text, language 0 lets the system choose.
  std::u16string message =
      win32::formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (message.empty()) message = win32::formatMessage(code, 0);
  // System texts end with a line break, which is removed here.
  while (!message.empty() &&
         (message.back() == u'\n' || message.back() == u'\r')) {
    message.pop_back();
  }
  // With no text in any language, the result is the same fallback the host build uses.
  if (message.empty()) return "winapi error #" + std::to_string(code);
  return utf16ToUtf8(message);
}
