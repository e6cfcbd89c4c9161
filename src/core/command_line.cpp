/*
 * Joins a program and its arguments into one Windows command line, quoting and escaping an
 * argument only where the reader would otherwise split it or change it.
 */
#include "core/command_line.h"

namespace win32 {
namespace {

void appendArgument(std::string& line, std::string_view argument) {
  if (!argument.empty() &&
      argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += argument;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled and the quote escaped: a\"b becomes a\\\"b.
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes are doubled so the closing quote is not read as escaped.
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

std::string commandLine(std::string_view program,
                        const std::vector<std::string>& arguments) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    appendArgument(line, argument);
  }
  return line;
}

}  // namespace win32
