// A scripted spooler for tests: while it lives, the nine spooler procedures
// of the process's table are fakes that record every call by name and
// follow the scripts below, which a test may replace one by one. By
// default it behaves like a plain Windows spooler with the given printers.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/win32.h"
#include "platform/win32_printer_info.h"

namespace spooltest {

using win32::Arguments;
using win32::CallResult;
using win32::DWORD;
using Script = std::function<CallResult(Arguments)>;

inline constexpr win32::Handle kHandle = 0x5151;

inline CallResult ok(uint32_t result = 1) { return CallResult{result, 0}; }
inline CallResult fail(DWORD code) { return CallResult{0, code}; }

template <typename T>
T* pointer(win32::Word value) {
  return reinterpret_cast<T*>(value);
}

inline std::string utf8At(win32::Word value) {
  const auto* text = pointer<const char16_t>(value);
  return text ? utf16ToUtf8(std::u16string_view(text)) : std::string("(null)");
}

class ScriptedSpooler {
 public:
  std::vector<std::string> printers;
  std::optional<std::string> defaultPrinter;

  // Procedure names in call order.
  std::vector<std::string> calls;
  // The data type of each StartDocPrinterW call, the title of the last.
  std::vector<std::string> datatypes;
  std::string title;
  // Every chunk size given to WritePrinter, and the bytes it took.
  std::vector<DWORD> chunks;
  std::string printed;

  Script enumPrinters = [this](Arguments a) {
    auto packed = win32::packPrinterInfo4(printers, pointer<std::byte>(a[3]),
                                          static_cast<DWORD>(a[4]));
    *pointer<DWORD>(a[5]) = packed.needed;
    *pointer<DWORD>(a[6]) = packed.fits ? packed.returned : 0;
    return packed.fits ? ok() : fail(win32::kErrorInsufficientBuffer);
  };
  Script getDefault = [this](Arguments a) {
    if (!defaultPrinter) return fail(win32::kErrorFileNotFound);
    const std::u16string name = utf8ToUtf16(*defaultPrinter);
    auto* size = pointer<DWORD>(a[1]);
    if (*size <= name.size()) {
      *size = static_cast<DWORD>(name.size() + 1);
      return fail(win32::kErrorInsufficientBuffer);
    }
    std::memcpy(pointer<char16_t>(a[0]), name.c_str(),
                (name.size() + 1) * sizeof(char16_t));
    return ok();
  };
  Script openPrinter = [this](Arguments a) {
    const std::string name = utf8At(a[0]);
    for (const std::string& printer : printers) {
      if (printer == name) {
        *pointer<win32::Handle>(a[1]) = kHandle;
        return ok();
      }
    }
    return fail(win32::kErrorInvalidPrinterName);
  };
  Script closePrinter = [](Arguments) { return ok(); };
  Script startDoc = [](Arguments) { return ok(7); };
  Script endDoc = [](Arguments) { return ok(); };
  Script startPage = [](Arguments) { return ok(); };
  Script endPage = [](Arguments) { return ok(); };
  Script writePrinter = [this](Arguments a) {
    const auto size = static_cast<DWORD>(a[2]);
    printed.append(pointer<const char>(a[1]), size);
    *pointer<DWORD>(a[3]) = size;
    return ok();
  };

  ScriptedSpooler() {
    win32::Table& table = win32::procedures();
    fake(table.EnumPrintersW, 7, &ScriptedSpooler::enumPrinters);
    fake(table.GetDefaultPrinterW, 2, &ScriptedSpooler::getDefault);
    fake(table.OpenPrinterW, 3, &ScriptedSpooler::openPrinter);
    fake(table.ClosePrinter, 1, &ScriptedSpooler::closePrinter);
    fake(table.StartDocPrinterW, 3, &ScriptedSpooler::startDoc);
    fake(table.EndDocPrinter, 1, &ScriptedSpooler::endDoc);
    fake(table.StartPagePrinter, 1, &ScriptedSpooler::startPage);
    fake(table.EndPagePrinter, 1, &ScriptedSpooler::endPage);
    fake(table.WritePrinter, 4, &ScriptedSpooler::writePrinter);
  }

  int count(const std::string& name) const {
    int n = 0;
    for (const std::string& call : calls) n += call == name;
    return n;
  }

 private:
  // Records the call, checks the argument count, the handle and what the
  // spooler must always be given, then runs the script.
  void fake(win32::Procedure& procedure, size_t arity,
            Script ScriptedSpooler::*script) {
    const std::string name = procedure.name();
    fakes_.push_back(std::make_unique<win32::FakeProcedure>(
        procedure, [this, name, arity, script](Arguments a) {
          calls.push_back(name);
          if (a.size() != arity) return fail(win32::kErrorInvalidParameter);
          if (name == "StartDocPrinterW") {
            const auto* info = pointer<const win32::DOC_INFO_1W>(a[2]);
            if (a[1] != win32::kDocInfoLevel1 || info->pOutputFile) {
              return fail(win32::kErrorInvalidParameter);
            }
            datatypes.push_back(utf8At(win32::word(info->pDatatype)));
            title = utf8At(win32::word(info->pDocName));
          }
          if (name == "WritePrinter")
            chunks.push_back(static_cast<DWORD>(a[2]));
          const bool takesHandle = name != "EnumPrintersW" &&
                                   name != "GetDefaultPrinterW" &&
                                   name != "OpenPrinterW";
          if (takesHandle && a[0] != kHandle) {
            return fail(win32::kErrorInvalidHandle);
          }
          return (this->*script)(a);
        }));
  }

  std::vector<std::unique_ptr<win32::FakeProcedure>> fakes_;
};

}  // namespace spooltest
