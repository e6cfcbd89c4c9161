// Reads EnumPrintersW level 4 buffers made from the input, directly and
// through enumPrinterNames over a scripted EnumPrintersW, and checks that
// the reader stays inside the buffer (AddressSanitizer watches every read)
// and that the names it finds are sound. Packing names from the input and
// reading them back must give the names.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "fuzz_support.h"
#include "platform/win32_printer_info.h"
#include "print/spool.h"

namespace {

using fuzzing::check;
using win32::DWORD;
using win32::PRINTER_INFO_4W;
using win32::Word;

// The input's buffer: the first byte gives the record count, the rest are
// the bytes. The name pointers of the records are stored as offsets from
// the buffer's start (from 32 bytes before it to 32 past its end), so most
// land near or inside it; an offset with its top bit set stays a wild
// pointer that the reader must never follow.
struct fuzzBuffer {
  uint32_t count = 0;
  std::string bytes;

  // Writes the bytes to at (room for bytes.size()), pointers made absolute.
  void placeAt(std::byte* at) const {
    if (bytes.empty()) return;  // at may be null then
    std::memcpy(at, bytes.data(), bytes.size());
    const size_t room = bytes.size() + 64;
    for (size_t i = 0; i < bytes.size() / sizeof(PRINTER_INFO_4W); ++i) {
      std::byte* field = at + i * sizeof(PRINTER_INFO_4W);
      Word value;
      std::memcpy(&value, field, sizeof(value));
      if (value >> (8 * sizeof(Word) - 1) == 0) {
        value = win32::word(at) + value % room - 32;
      }
      std::memcpy(field, &value, sizeof(value));
    }
  }
};

void checkNames(const std::vector<std::string>& names, size_t size,
                uint32_t count) {
  check(names.size() <= count);
  check(names.size() <= size / sizeof(PRINTER_INFO_4W));
  for (const std::string& name : names) {
    check(!name.empty());
    check(validUtf8(name));
  }
}

// Reads the buffer from a zero-filled heap block of exactly size bytes, at
// least the input's.
std::vector<std::string> readDirectly(const fuzzBuffer& input, size_t size) {
  auto block = std::make_unique<std::byte[]>(size);
  input.placeAt(block.get());
  const std::vector<std::string> names =
      printerNamesFromBuffer(block.get(), size, input.count);
  checkNames(names, size, input.count);
  return names;
}

// enumPrinterNames over a spooler whose answer is the input's buffer: it
// must read what the spooler wrote into its buffer, with the spooler's
// size and count. (The names are read there too, since a name may overlap
// the pointers, which differ from buffer to buffer.)
void readThroughSpooler(const fuzzBuffer& input) {
  const auto needed = static_cast<DWORD>(input.bytes.size());
  std::vector<std::string> answered;
  win32::FakeProcedure enumPrinters(
      win32::procedures().EnumPrintersW, [&](win32::Arguments a) {
        auto* buffer = reinterpret_cast<std::byte*>(a[3]);
        const auto size = static_cast<DWORD>(a[4]);
        *reinterpret_cast<DWORD*>(a[5]) = needed;
        if (size < needed) {
          *reinterpret_cast<DWORD*>(a[6]) = 0;
          return win32::CallResult{0, win32::kErrorInsufficientBuffer};
        }
        input.placeAt(buffer);
        *reinterpret_cast<DWORD*>(a[6]) = input.count;
        answered = printerNamesFromBuffer(buffer, size, input.count);
        return win32::CallResult{1, 0};
      });
  const Expected<std::vector<std::string>> names = enumPrinterNames();
  check(names.has_value() && *names == answered);
  checkNames(*names, (needed + 7) / 8 * 8, input.count);
}

// Names cut from the input at NUL bytes, packed as the stand-in spooler
// packs them, come back from the reader as they went in.
void checkPacked(std::string_view input) {
  std::vector<std::string> names;
  std::vector<std::string> expected;
  while (!input.empty()) {
    const size_t end = std::min(input.find('\0'), input.size());
    names.emplace_back(input.substr(0, end));
    const std::string kept = utf16ToUtf8(utf8ToUtf16(names.back()));
    if (!kept.empty()) expected.push_back(kept);
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  const win32::PackedPrinters needed =
      win32::packPrinterInfo4(names, nullptr, 0);
  check(needed.fits == names.empty());
  std::vector<uint64_t> words((needed.needed + 7) / 8);
  auto* buffer = reinterpret_cast<std::byte*>(words.data());
  const win32::PackedPrinters packed =
      win32::packPrinterInfo4(names, buffer, needed.needed);
  check(packed.fits && packed.returned == names.size());
  check(printerNamesFromBuffer(buffer, needed.needed, packed.returned) ==
        expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzBuffer input;
  input.count = data[0];
  input.bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!input.bytes.empty()) readDirectly(input, input.bytes.size());
  readThroughSpooler(input);
  checkPacked(input.bytes);
  return 0;
}
