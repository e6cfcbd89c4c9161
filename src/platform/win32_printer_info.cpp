/*
 * Converts each name to UTF-16 and sums the size of every record and name. Records and names are
 * written only when the caller's size covers that sum; otherwise only needed is set.
 */
#include "platform/win32_printer_info.h"

#include <cstring>

#include "core/text.h"

namespace win32 {

PackedPrinters packPrinterInfo4(const std::vector<std::string>& names,
                                std::byte* buffer, DWORD size) {
  std::vector<std::u16string> wide;
  // For "A" and "BC", this is two records plus (2 + 3) * 2 = 10 bytes of names.
  size_t needed = names.size() * sizeof(PRINTER_INFO_4W);
  for (const std::string& name : names) {
    wide.push_back(utf8ToUtf16(name));
    needed += (wide.back().size() + 1) * sizeof(char16_t);
  }
  PackedPrinters packed;
  packed.needed = static_cast<DWORD>(needed);
  if (size < needed) return packed;

  // Names go to the end of the buffer, the last record's name lowest.
  std::byte* end = buffer + (size & ~DWORD{1});
  for (size_t i = 0; i < wide.size(); ++i) {
    const size_t bytes = (wide[i].size() + 1) * sizeof(char16_t);
    end -= bytes;
    std::memcpy(end, wide[i].c_str(), bytes);
    PRINTER_INFO_4W record{};
    record.pPrinterName = reinterpret_cast<char16_t*>(end);
    record.pServerName = nullptr;
    record.Attributes = kPrinterAttributeLocal;
    std::memcpy(buffer + i * sizeof(record), &record, sizeof(record));
  }
  packed.fits = true;
  packed.returned = static_cast<DWORD>(wide.size());
  return packed;
}

}  // namespace win32
