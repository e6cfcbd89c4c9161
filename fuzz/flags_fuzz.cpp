// Parses arbitrary command lines (arguments cut from the input at NUL
// bytes) into the program's mode and with a plain flag set, and checks what
// the parsers promise about their results.
#include <cstdint>
#include <string>
#include <vector>

#include "core/flags.h"
#include "fuzz_support.h"
#include "main.h"

namespace {

using fuzzing::check;

constexpr std::string_view kNames[] = {"background", "foreground", "uninstall",
                                       "version", "stdio"};

std::vector<std::string> argumentsOf(std::string_view input) {
  std::vector<std::string> arguments;
  if (input.empty()) return arguments;
  while (true) {
    const size_t end = input.find('\0');
    arguments.emplace_back(input.substr(0, end));
    if (end == input.npos) return arguments;
    input.remove_prefix(end + 1);
  }
}

// Whether an argument before the first non-flag one names the flag.
bool named(const std::vector<std::string>& arguments, std::string_view flag) {
  for (const std::string& argument : arguments) {
    if (argument == "--" || argument.size() < 2 || argument[0] != '-') break;
    if (argument.find(flag) != argument.npos) return true;
  }
  return false;
}

void checkFlagSet(const std::vector<std::string>& arguments) {
  FlagSet flags;
  for (std::string_view name : kNames) flags.define(std::string(name), "");
  if (flags.parse(arguments)) return;
  const std::vector<std::string>& rest = flags.rest();
  check(rest.size() <= arguments.size());
  check(std::equal(rest.begin(), rest.end(),
                   arguments.end() - static_cast<std::ptrdiff_t>(rest.size())));
  for (const std::string& name : flags.setFlags()) {
    check(flags.value(name));
    check(named(arguments, name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> arguments =
      argumentsOf({reinterpret_cast<const char*>(data), size});
  checkFlagSet(arguments);

  const Expected<mode> parsed = parseMode(arguments);
  if (!parsed) {
    check(!parsed.error().message().empty());
    return 0;
  }
  if (*parsed != mode::modeDefault) {
    check(named(arguments, modeName(*parsed)));
  }
  const Expected<mode> again = parseMode(arguments);
  check(again && *again == *parsed);
  return 0;
}
