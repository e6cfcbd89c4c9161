// The spooler's layout of EnumPrintersW level 4 results: the records from
// the start of the caller's buffer, the names they point to (NUL-terminated
// UTF-16) packed at its end. The host stand-in lays its results out this
// way so the program reads them exactly as it reads the Windows spooler's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32types.h"

namespace win32 {

struct PackedPrinters {
  bool fits = false;   // the records were written (false: buffer too small)
  DWORD needed = 0;    // bytes the whole result takes
  DWORD returned = 0;  // records written
};

// Writes one local-printer record per name into buffer (size bytes; may be
// null when size is 0) if the whole result fits. No names fit any buffer.
PackedPrinters packPrinterInfo4(const std::vector<std::string>& names,
                                std::byte* buffer, DWORD size);

}  // namespace win32
