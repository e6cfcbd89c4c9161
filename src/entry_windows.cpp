/*
 * Windows entry point: it prepares the platform, converts each wide argument after the program
 * name from UTF-16 to UTF-8, and hands the list to run.
 */
#include <string>
#include <vector>

#include "core/text.h"
#include "main.h"
#include "platform/platform.h"

int wmain(int argc, wchar_t** argv) {
  preparePlatform();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view argument(argv[i]);
    arguments.push_back(utf16ToUtf8(std::u16string_view(
        reinterpret_cast<const char16_t*>(argument.data()), argument.size())));
  }
  return run(arguments);
}
