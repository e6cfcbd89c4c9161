// Reading the printer list and the default printer from the spooler.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/text.h"
#include "platform/win32_error.h"
#include "print/spool.h"

using win32::CallResult;
using win32::word;

// Follows the spooler's size protocol. The first call passes no buffer and size 0, and a too-small
// answer reports the bytes needed. The buffer is then grown and the call repeated until it
// succeeds or kEnumMaxCalls calls have been made, which bounds a list that keeps growing between
// calls.
Expected<std::vector<std::string>> enumPrinterNames() {
  if (Error err = loadSpooler()) return Unexpected(err);
  win32::Procedure& enumPrinters = win32::procedures().EnumPrintersW;
  // Words, so that the records in the buffer are aligned.
  std::vector<uint64_t> buffer;
  for (int call = 0; call < kEnumMaxCalls; ++call) {
    // Clamped because rounding needed up to whole words can pass the DWORD range: needed
    // 4294967295 gives 536870912 words (4294967296 bytes), which is passed as 4294967295.
    const auto size = static_cast<win32::DWORD>(
        std::min<uint64_t>(buffer.size() * sizeof(uint64_t), UINT32_MAX));
    win32::DWORD needed = 0;
    win32::DWORD returned = 0;
    const CallResult result =
        enumPrinters.call({kEnumPrinterFlags, 0, win32::kPrinterInfoLevel4,
                           word(buffer.empty() ? nullptr : buffer.data()), size,
                           word(&needed), word(&returned)});
    if (result.result != 0) {
      return printerNamesFromBuffer(
          reinterpret_cast<const std::byte*>(buffer.data()), size, returned);
    }
    // Only the too-small answer leads to a retry; any other failure is returned with its code.
    if (result.lastError != win32::kErrorInsufficientBuffer) {
      return Unexpected(win32Error("EnumPrintersW", result.error()));
    }
    // A too-small answer that needs 0 bytes means there are no printers.
    if (needed == 0) return std::vector<std::string>();
    // If the spooler asks for no more than it was given, the loop would only repeat the same call,
    // so this case ends as an error.
    if (needed <= size) {
      return Unexpected(win32Error("EnumPrintersW", result.error()));
    }
    try {
      // Rounds up to 8-byte words: needed 100 gives 13 words, so the next call passes 104 bytes.
      buffer.assign((uint64_t{needed} + 7) / 8, 0);
    } catch (const std::bad_alloc&) {
      return Unexpected(Error::make("EnumPrintersW: no memory for " +
                                    std::to_string(needed) + " bytes"));
    }
  }
  return Unexpected(
      Error::make("EnumPrintersW: the printer list kept changing"));
}

Expected<std::string> defaultPrinterName() {
  if (Error err = loadSpooler()) return Unexpected(err);
  win32::Procedure& getDefault = win32::procedures().GetDefaultPrinterW;
  std::vector<char16_t> buffer(kDefaultPrinterFirstBuffer);
  for (int call = 0; call < kDefaultPrinterMaxCalls; ++call) {
    auto size = static_cast<win32::DWORD>(buffer.size());
    const CallResult result =
        getDefault.call({word(buffer.data()), word(&size)});
    if (result.result != 0) {
      // The name ends at its first NUL; if there is none, the whole buffer is taken.
      const auto end = std::find(buffer.begin(), buffer.end(), u'\0');
      return utf16ToUtf8(
          std::u16string_view(buffer.data(), end - buffer.begin()));
    }
    // When no default printer is set, the result is an empty name, not an error.
    if (result.lastError == win32::kErrorFileNotFound) return std::string();
    // Retries only when the reported size, in UTF-16 units, grows and stays within
    // kDefaultPrinterMaxBuffer. For example, a 256-unit name in a 256-unit buffer reports 257, and
    // the second call gets exactly 257.
    if (result.lastError == win32::kErrorInsufficientBuffer &&
        size > buffer.size() && size <= kDefaultPrinterMaxBuffer) {
      buffer.assign(size, u'\0');
      continue;
    }
    return Unexpected(win32Error("GetDefaultPrinterW", result.error()));
  }
  return Unexpected(Error::make("GetDefaultPrinterW: the name kept growing"));
}

std::vector<std::string> printerNamesFromBuffer(const std::byte* buffer,
                                                size_t size, uint32_t count) {
  std::vector<std::string> names;
  if (buffer == nullptr || size == 0 || count == 0) return names;
  // Only whole records inside size are read, whatever count claims: with 24-byte records, size 47
  // reads one.
  const size_t records =
      std::min<size_t>(count, size / sizeof(win32::PRINTER_INFO_4W));
  for (size_t i = 0; i < records; ++i) {
    win32::PRINTER_INFO_4W record;
    // Copied out, so the record need not be aligned in the buffer.
    std::memcpy(&record, buffer + i * sizeof(record), sizeof(record));
    std::optional<std::string> name =
        utf16InBuffer(buffer, size, word(record.pPrinterName));
    // Names that cannot be read, or are empty, are skipped and do not fail the list.
    if (name && !name->empty()) names.push_back(std::move(*name));
  }
  return names;
}

std::optional<std::string> utf16InBuffer(const std::byte* buffer, size_t size,
                                         win32::Word pointer) {
  const win32::Word start = word(buffer);
  // pointer < start is checked first so the unsigned subtraction cannot wrap. The text must start
  // inside [start, start + size).
  if (buffer == nullptr || pointer < start || pointer - start >= size) {
    return std::nullopt;
  }
  const size_t offset = pointer - start;
  // UTF-16 units start on even offsets from the buffer's start.
  if (offset % 2 != 0) return std::nullopt;
  std::u16string units;
  // A trailing odd byte is never read, and a text with no NUL before the end is rejected.
  for (size_t pos = offset; pos + sizeof(char16_t) <= size;
       pos += sizeof(char16_t)) {
    char16_t unit;
    std::memcpy(&unit, buffer + pos, sizeof(unit));
    if (unit == u'\0') return utf16ToUtf8(units);
    units += unit;
  }
  return std::nullopt;
}
