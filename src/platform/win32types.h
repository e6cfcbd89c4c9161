// The Windows records, words and constants that the program passes to the
// procedures of the Win32 procedure table, declared from their documented
// layouts. Pointers and handles take the build's own pointer width, so the
// records match the Windows ones of the 32-bit and the 64-bit build alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win32 {

// One argument of a procedure call: every argument of the procedures in
// the table fits in a machine word (pointers, handles, DWORD, UINT).
using Word = uintptr_t;
using DWORD = uint32_t;
// Printer handles, as OpenPrinterW hands them out.
using Handle = Word;

// One element of the EnumPrintersW level 4 result.
struct PRINTER_INFO_4W {
  char16_t* pPrinterName;
  char16_t* pServerName;
  DWORD Attributes;
};
static_assert(sizeof(void*) != 4 || sizeof(PRINTER_INFO_4W) == 12,
              "the 32-bit build reads 12-byte level 4 records");
static_assert(offsetof(PRINTER_INFO_4W, pPrinterName) == 0);

// The document record of StartDocPrinterW at level 1.
struct DOC_INFO_1W {
  const char16_t* pDocName;
  const char16_t* pOutputFile;
  const char16_t* pDatatype;
};

// EnumPrintersW flags: the local printers and the user's connections.
inline constexpr DWORD kPrinterEnumLocal = 0x2;
inline constexpr DWORD kPrinterEnumConnections = 0x4;
// PRINTER_INFO_4W.Attributes of a local printer.
inline constexpr DWORD kPrinterAttributeLocal = 0x40;

// The information levels the program uses.
inline constexpr DWORD kPrinterInfoLevel4 = 4;
inline constexpr DWORD kDocInfoLevel1 = 1;

// System error codes (GetLastError) that the program and the stand-in use.
inline constexpr DWORD kErrorSuccess = 0;
inline constexpr DWORD kErrorFileNotFound = 2;
inline constexpr DWORD kErrorAccessDenied = 5;
inline constexpr DWORD kErrorInvalidHandle = 6;
inline constexpr DWORD kErrorNotEnoughMemory = 8;
inline constexpr DWORD kErrorGenFailure = 31;
inline constexpr DWORD kErrorInvalidParameter = 87;
inline constexpr DWORD kErrorInsufficientBuffer = 122;
inline constexpr DWORD kErrorInvalidLevel = 124;
inline constexpr DWORD kErrorMoreData = 234;
inline constexpr DWORD kErrorModNotFound = 126;
inline constexpr DWORD kErrorProcNotFound = 127;
inline constexpr DWORD kErrorKeyDeleted = 1018;
inline constexpr DWORD kErrorInvalidWindowHandle = 1400;
inline constexpr DWORD kRpcServerUnavailable = 1722;
inline constexpr DWORD kErrorInvalidPrinterName = 1801;
inline constexpr DWORD kErrorInvalidDatatype = 1804;
inline constexpr DWORD kErrorInvalidPrinterState = 1906;

// The registry. Keys are handles; the predefined root keys are the
// sign-extended 32-bit values that the system defines.
using Hkey = Word;
inline constexpr Hkey kHkeyCurrentUser =
    static_cast<Hkey>(static_cast<intptr_t>(static_cast<int32_t>(0x80000001)));
// Access rights of RegCreateKeyExW and RegOpenKeyExW.
inline constexpr DWORD kKeyQueryValue = 0x1;
inline constexpr DWORD kKeySetValue = 0x2;
// RegCreateKeyExW option of a key that lasts (is stored on disk).
inline constexpr DWORD kRegOptionNonVolatile = 0;
// Value types.
inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegExpandSz = 2;
inline constexpr DWORD kRegDword = 4;

}  // namespace win32
