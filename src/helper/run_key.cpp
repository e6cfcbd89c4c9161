/*
 * Stores, reads and deletes named string values under the current user's Run key, calling registry
 * procedures from the Win32 procedure table. Each public function first looks up every procedure
 * it will call, then converts the subkey, the name and any text to UTF-16 that holds no NUL, and
 * only then calls the registry, so a failed lookup or conversion makes no system call. setRunValue
 * creates the key, while runValue and deleteRunValue open it through openRunKey; in all three a
 * KeyCloser takes the key as soon as it is had and closes it on every later return.
 */
#include "helper/run_key.h"

#include <initializer_list>
#include <vector>

#include "core/text.h"
#include "platform/win32.h"
#include "platform/win32_error.h"

namespace {

using win32::Procedure;
using win32::Word;
using win32::word;

win32::Table& table() { return win32::procedures(); }

// The first failed lookup among the procedures, or none.
Error lookUp(std::initializer_list<Procedure*> procedures) {
  // Checks in list order and stops at the first find() that fails; an empty list, or one whose
  // procedures are all found, gives the empty Error that callers take as success.
  for (Procedure* procedure : procedures) {
    if (Error error = procedure->find()) return error;
  }
  return Error();
}

// UTF-16 for a Windows call, which ends the text at the first NUL: a text
// with a NUL inside cannot be passed whole.
Expected<std::u16string> wideText(std::string_view text) {
  // Rejected before conversion, so a name or text with a NUL never reaches a registry call; the
  // message shows the text through quoteClipped.
  if (text.find('\0') != std::string_view::npos) {
    return Unexpected(
        Error::make("text holds a NUL character: " + quoteClipped(text)));
  }
  return utf8ToUtf16(text);
}

// Closes an open key when the call that opened it returns.
class KeyCloser {
 public:
  explicit KeyCloser(Word key) : key_(key) {}
  // The result of RegCloseKey is dropped. Copies are deleted so one key cannot be closed twice.
  ~KeyCloser() { table().RegCloseKey.call({key_}); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  Word key_;
};

// Opens the Run key of the current user with access; the code of the call.
uint32_t openRunKey(const std::u16string& subkey, win32::DWORD access,
                    Word& key) {
  constexpr Word kNoOptions = 0;
  // The raw Win32 code is returned unwrapped: runValue passes it on as it is, and deleteRunValue
  // tells kErrorFileNotFound apart from other failures.
  return table()
      .RegOpenKeyExW
      .call({win32::kHkeyCurrentUser, word(subkey.c_str()), kNoOptions, access,
             word(&key)})
      .result;
}

}  // namespace

Error setRunValue(std::string_view name, std::string_view text) {
  win32::Table& t = table();
  // Lookups come before conversions, so a missing procedure is reported even when the text also
  // holds a NUL.
  if (Error error =
          lookUp({&t.RegCreateKeyExW, &t.RegSetValueExW, &t.RegCloseKey})) {
    return error;
  }
  const Expected<std::u16string> subkey = wideText(kRunKeyPath);
  if (!subkey) return subkey.error();
  const Expected<std::u16string> wideName = wideText(name);
  if (!wideName) return wideName.error();
  const Expected<std::u16string> wideValue = wideText(text);
  if (!wideValue) return wideValue.error();

  constexpr Word kReserved = 0, kNoClass = 0, kNoSecurity = 0,
                 kNoDisposition = 0;
  Word key = 0;
  uint32_t code =
      t.RegCreateKeyExW
          .call({win32::kHkeyCurrentUser, word(subkey->c_str()), kReserved,
                 kNoClass, win32::kRegOptionNonVolatile, win32::kKeySetValue,
                 kNoSecurity, word(&key), kNoDisposition})
          .result;
  // A failed create leaves no key, so this return comes before the KeyCloser exists and
  // RegCloseKey is not called.
  if (code != win32::kErrorSuccess) {
    return wrap("RegCreateKeyExW", systemError(code));
  }
  KeyCloser closer(key);
  // Counts the terminating NUL that c_str supplies: for the text "v" this is (1 + 1) * 2 = 4
  // bytes.
  const Word bytes = (wideValue->size() + 1) * sizeof(char16_t);
  code = t.RegSetValueExW
             .call({key, word(wideName->c_str()), kReserved, win32::kRegSz,
                    word(wideValue->c_str()), bytes})
             .result;
  if (code != win32::kErrorSuccess) {
    return wrap("RegSetValueExW", systemError(code));
  }
  return Error();
}

Expected<std::string> runValue(std::string_view name) {
  win32::Table& t = table();
  if (Error error =
          lookUp({&t.RegOpenKeyExW, &t.RegQueryValueExW, &t.RegCloseKey})) {
    return Unexpected(error);
  }
  const Expected<std::u16string> subkey = wideText(kRunKeyPath);
  if (!subkey) return Unexpected(subkey.error());
  const Expected<std::u16string> wideName = wideText(name);
  if (!wideName) return Unexpected(wideName.error());

  Word key = 0;
  // Any nonzero code, a missing key included, is returned without a prefix and before a closer
  // exists, so the caller can still read the code.
  if (uint32_t code = openRunKey(*subkey, win32::kKeyQueryValue, key)) {
    return Unexpected(systemError(code));
  }
  KeyCloser closer(key);
  // The first read offers kRunValueFirstUnits units, 512 * 2 = 1024 bytes.
  std::vector<char16_t> buffer(kRunValueFirstUnits);
  for (int read = 0; read < kRunValueReads; ++read) {
    constexpr Word kReserved = 0;
    win32::DWORD type = 0;
    // Set afresh on each read, since the call overwrites it with the size written or needed.
    win32::DWORD bytes =
        static_cast<win32::DWORD>(buffer.size() * sizeof(char16_t));
    const uint32_t code =
        t.RegQueryValueExW
            .call({key, word(wideName->c_str()), kReserved, word(&type),
                   word(buffer.data()), word(&bytes)})
            .result;
    // Too small: regrow to the reported bytes as units plus one, e.g. 1402 bytes give 702 units
    // offered as 1404 bytes, and ask again, up to kRunValueReads reads in all.
    if (code == win32::kErrorMoreData) {
      buffer.assign(bytes / 2 + 1, u'\0');
      continue;
    }
    if (code != win32::kErrorSuccess) return Unexpected(systemError(code));
    if (type != win32::kRegSz && type != win32::kRegExpandSz) {
      return Unexpected(
          Error::make("autostart value has type " + std::to_string(type)));
    }
    // Uses no more than the reported bytes, halved and rounded down (5 bytes give 2 units) and
    // capped by the buffer, then cuts at the first NUL, which drops a stored terminator.
    std::u16string_view text(buffer.data(),
                             std::min<size_t>(bytes / 2, buffer.size()));
    text = text.substr(0, text.find(u'\0'));
    return utf16ToUtf8(text);
  }
  return Unexpected(Error::make("autostart value keeps growing"));
}

Error deleteRunValue(std::string_view name) {
  win32::Table& t = table();
  if (Error error =
          lookUp({&t.RegDeleteValueW, &t.RegOpenKeyExW, &t.RegCloseKey})) {
    return error;
  }
  const Expected<std::u16string> subkey = wideText(kRunKeyPath);
  if (!subkey) return subkey.error();
  const Expected<std::u16string> wideName = wideText(name);
  if (!wideName) return wideName.error();

  Word key = 0;
  uint32_t code = openRunKey(*subkey, win32::kKeySetValue, key);
  // No Run key means no value to delete: success, with no key to close.
  if (code == win32::kErrorFileNotFound) return Error();
  if (code != win32::kErrorSuccess) {
    return wrap("RegOpenKeyExW", systemError(code));
  }
  KeyCloser closer(key);
  code = t.RegDeleteValueW.call({key, word(wideName->c_str())}).result;
  // A value already gone counts as deleted, so deleting twice succeeds.
  if (code != win32::kErrorSuccess && code != win32::kErrorFileNotFound) {
    return wrap("RegDeleteValueW", systemError(code));
  }
  return Error();
}
