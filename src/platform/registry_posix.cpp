/*
 * Emulates the registry calls on POSIX for the one reachable key: the current user's Run key, kept
 * as a file in the home directory. Each call checks its argument count, then, under one mutex,
 * loads the file, changes the values and writes them back through a temporary file. Create and
 * open hand out numbered handles that record the requested access. Set, query and delete check
 * that access and always act on the Run key file, and close forgets the handle.
 */
#include "platform/registry_posix.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace win32::registry {
namespace {

constexpr std::string_view kRunSubkey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// What RegCreateKeyExW reports through its disposition argument.
constexpr DWORD kCreatedNewKey = 1;
constexpr DWORD kOpenedExistingKey = 2;

struct Value {
  DWORD type = 0;
  std::string name;  // UTF-8
  std::string data;  // the bytes as stored
};
using Values = std::vector<Value>;

// Guards the open keys and every read and write of the file.
std::mutex mutex;
// Entries are removed only by RegCloseKey.
std::map<Word, DWORD> openKeys;  // handle -> access rights
// Handles count upward from this start and are never reused within a process.
Word nextHandle = 0x100;

// The call's code goes in the first field; the second is always kErrorSuccess.
CallResult result(DWORD code) { return CallResult{code, kErrorSuccess}; }

// Only A to Z are folded, so names match case-insensitively for ASCII letters only; all other
// bytes, including UTF-8, must match exactly.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// The argument is the address of a null-terminated UTF-16 string; zero yields the empty name.
std::string textArgument(Word argument) {
  const auto* text = reinterpret_cast<const char16_t*>(argument);
  return text ? utf16ToUtf8(text) : std::string();
}

// For example, the byte 0x4A becomes "4a".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// Accepts only lowercase digits, as hex writes them. An odd length or any other character fails
// and can leave out partly filled.
bool unhex(std::string_view text, std::string& out) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high << 4 | low);
  }
  return true;
}

// One line of the file; false for a line that is not one.
bool parseLine(std::string_view line, Value& value) {
  // A line reads "type hexname hexdata"; "1 6162 78" gives type 1, name "ab" and data "x". Empty
  // data after the second space is allowed.
  const size_t first = line.find(' ');
  const size_t second = line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) {
    return false;
  }
  const std::string type(line.substr(0, first));
  if (type.empty() ||
      type.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value.type = static_cast<DWORD>(std::strtoul(type.c_str(), nullptr, 10));
  return unhex(line.substr(first + 1, second - first - 1), value.name) &&
         unhex(line.substr(second + 1), value.data);
}

// Reads the key's values; exists tells whether the key (the file) exists.
DWORD loadKey(const std::string& file, bool& exists, Values& values) {
  values.clear();
  const Expected<std::string> content = readFile(file);
  exists = content.has_value();
  if (!content) {
    // A missing file is a key that does not exist yet and counts as success; any other read error
    // becomes access denied.
    return content.error().is(errNotExist) ? kErrorSuccess : kErrorAccessDenied;
  }
  std::string_view rest = *content;
  while (!rest.empty()) {
    // A last line without a newline runs to the end. A line that fails to parse is dropped, and
    // the next store writes the file without it.
    const size_t end = std::min(rest.find('\n'), rest.size());
    Value value;
    if (parseLine(rest.substr(0, end), value)) values.push_back(value);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return kErrorSuccess;
}

DWORD storeKey(const std::string& file, const Values& values) {
  std::string content;
  for (const Value& value : values) {
    content += std::to_string(value.type) + " " + hex(value.name) + " " +
               hex(value.data) + "\n";
  }
  // The content goes to a temporary file named with the process id, which is then renamed over the
  // key file. A failed rename removes the temporary file.
  const std::string temp = file + ".tmp-" + std::to_string(processId());
  if (writeFile(temp, content)) return kErrorAccessDenied;
  if (renameReplacing(temp, file)) {
    removePath(temp);
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

// Returns the first case-insensitive match; RegSetValueExW replaces matches rather than adding
// them, so at most one exists.
Values::iterator findValue(Values& values, std::string_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (sameName(it->name, name)) return it;
  }
  return values.end();
}

// Checks the root and subkey of a create or open; the key's file on success.
DWORD runKeyOf(Word root, Word subkey, std::string& file) {
  // Only the current-user root with the Run subkey is accepted. Any other subkey, or a missing
  // home directory, gives file-not-found.
  if (root != kHkeyCurrentUser) return kErrorInvalidHandle;
  if (!sameName(textArgument(subkey), kRunSubkey)) return kErrorFileNotFound;
  file = runKeyFile();
  return file.empty() ? kErrorFileNotFound : kErrorSuccess;
}

Word openHandle(DWORD access) {
  const Word handle = nextHandle++;
  openKeys[handle] = access;
  return handle;
}

// The access check of an operation on an open key.
DWORD checkAccess(Word key, DWORD needed) {
  const auto it = openKeys.find(key);
  if (it == openKeys.end()) return kErrorInvalidHandle;
  // Any shared bit is enough: a handle opened with rights that include kKeySetValue passes a
  // set-value check.
  return (it->second & needed) ? kErrorSuccess : kErrorAccessDenied;
}

}  // namespace

std::string runKeyFile() {
  const std::string home = userHomeDirectory();
  if (home.empty()) return std::string();
  return joinPlatformPath(home, kRunKeyFileName);
}

CallResult RegCreateKeyExW(Arguments a) {
  // a[5] is the requested access, a[7] must point to where the handle is written, and a[8]
  // optionally receives the disposition.
  if (a.size() != 9 || a[7] == 0) return result(kErrorInvalidParameter);
  std::lock_guard lock(mutex);
  std::string file;
  if (DWORD code = runKeyOf(a[0], a[1], file)) {
    // For a create, a key outside the one reachable key is refused as access denied instead of not
    // found.
    return result(code == kErrorFileNotFound ? kErrorAccessDenied : code);
  }
  bool exists = false;
  Values values;
  if (DWORD code = loadKey(file, exists, values)) return result(code);
  if (!exists) {
    // A new key is written as an empty file, so a later open finds it.
    if (DWORD code = storeKey(file, values)) return result(code);
  }
  *reinterpret_cast<Word*>(a[7]) = openHandle(static_cast<DWORD>(a[5]));
  if (a[8] != 0) {
    *reinterpret_cast<DWORD*>(a[8]) =
        exists ? kOpenedExistingKey : kCreatedNewKey;
  }
  return result(kErrorSuccess);
}

CallResult RegOpenKeyExW(Arguments a) {
  // a[3] is the requested access and a[4] points to where the handle is written; unlike create, a
  // missing key fails.
  if (a.size() != 5 || a[4] == 0) return result(kErrorInvalidParameter);
  std::lock_guard lock(mutex);
  std::string file;
  if (DWORD code = runKeyOf(a[0], a[1], file)) return result(code);
  bool exists = false;
  Values values;
  if (DWORD code = loadKey(file, exists, values)) return result(code);
  if (!exists) return result(kErrorFileNotFound);
  *reinterpret_cast<Word*>(a[4]) = openHandle(static_cast<DWORD>(a[3]));
  return result(kErrorSuccess);
}

// The values of the Run key, which an open handle refers to; the key may
// have been deleted since it was opened.
DWORD loadOpenKey(Values& values) {
  // Called with the mutex held. Because of the Run-key check at create and open, every open handle
  // names the Run key file.
  bool exists = false;
  if (DWORD code = loadKey(runKeyFile(), exists, values)) return code;
  return exists ? kErrorSuccess : kErrorKeyDeleted;
}

CallResult RegSetValueExW(Arguments a) {
  // a[1] is the name, a[3] the type, a[4] the data address and a[5] its byte count. A null address
  // is allowed only with a zero count, which stores empty data.
  if (a.size() != 6 || (a[4] == 0 && a[5] != 0)) {
    return result(kErrorInvalidParameter);
  }
  std::lock_guard lock(mutex);
  if (DWORD code = checkAccess(a[0], kKeySetValue)) return result(code);
  Values values;
  if (DWORD code = loadOpenKey(values)) return result(code);
  const std::string name = textArgument(a[1]);
  const std::string data(reinterpret_cast<const char*>(a[4]), a[5]);
  const auto it = findValue(values, name);
  // A new name is appended. An existing value keeps its stored spelling while its type and data
  // are replaced.
  if (it == values.end()) {
    values.push_back(Value{static_cast<DWORD>(a[3]), name, data});
  } else {
    *it = Value{static_cast<DWORD>(a[3]), it->name, data};
  }
  return result(storeKey(runKeyFile(), values));
}

CallResult RegQueryValueExW(Arguments a) {
  // a[3] optionally receives the type, a[4] is the buffer and a[5] the size in and out; a buffer
  // without a size is refused.
  if (a.size() != 6 || (a[4] != 0 && a[5] == 0)) {
    return result(kErrorInvalidParameter);
  }
  std::lock_guard lock(mutex);
  if (DWORD code = checkAccess(a[0], kKeyQueryValue)) return result(code);
  Values values;
  if (DWORD code = loadOpenKey(values)) return result(code);
  const auto it = findValue(values, textArgument(a[1]));
  if (it == values.end()) return result(kErrorFileNotFound);
  if (a[3] != 0) *reinterpret_cast<DWORD*>(a[3]) = it->type;
  auto* size = reinterpret_cast<DWORD*>(a[5]);
  const DWORD needed = static_cast<DWORD>(it->data.size());
  // With no buffer the call only reports the size needed, as callers do before allocating.
  if (a[4] == 0) {
    if (size != nullptr) *size = needed;
    return result(kErrorSuccess);
  }
  // With 10 bytes stored and room for 4, *size becomes 10 and kErrorMoreData is returned without
  // copying.
  const DWORD room = *size;
  *size = needed;
  if (room < needed) return result(kErrorMoreData);
  std::memcpy(reinterpret_cast<void*>(a[4]), it->data.data(), needed);
  return result(kErrorSuccess);
}

CallResult RegDeleteValueW(Arguments a) {
  if (a.size() != 2) return result(kErrorInvalidParameter);
  std::lock_guard lock(mutex);
  if (DWORD code = checkAccess(a[0], kKeySetValue)) return result(code);
  Values values;
  if (DWORD code = loadOpenKey(values)) return result(code);
  const auto it = findValue(values, textArgument(a[1]));
  if (it == values.end()) return result(kErrorFileNotFound);
  values.erase(it);
  return result(storeKey(runKeyFile(), values));
}

CallResult RegCloseKey(Arguments a) {
  if (a.size() != 1) return result(kErrorInvalidParameter);
  std::lock_guard lock(mutex);
  // erase returns how many entries it removed, so a handle unknown or already closed gives
  // invalid-handle.
  return result(openKeys.erase(a[0]) == 1 ? kErrorSuccess
                                          : kErrorInvalidHandle);
}

}  // namespace win32::registry
