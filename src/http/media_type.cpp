/*
 * Checks a Content-Type value and returns its type in lower case without its parameters.
 * parseMediaType splits at the first semicolon and checks the part before it as token or
 * token/token. It then walks the rest with takeParameter, which consumes one "; name=value" at a
 * time, the value being a token or a quoted string. Parameter names are kept lower-cased in a set,
 * so a repeat is refused whatever its case.
 */
#include "http/media_type.h"

#include <set>

#include "core/fold.h"

namespace {

bool tokenChar(char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?=";
  // Printable ASCII other than space and the listed separators; control bytes and every byte from
  // 0x7F up fail.
  return c > 0x20 && c < 0x7f && kSeparators.find(c) == std::string_view::npos;
}

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Example: "  a b " gives first 2 and last 4, so the result is "a b".
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Takes a token from the front of text; empty when there is none.
std::string_view takeToken(std::string_view& text) {
  size_t end = 0;
  while (end < text.size() && tokenChar(text[end])) ++end;
  const std::string_view token = text.substr(0, end);
  text.remove_prefix(end);
  return token;
}

// Takes a quoted string (with backslash escapes) from the front of text.
bool takeQuoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    // A backslash skips the next character, so an escaped quote does not close the string.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  // Unterminated: text is left as it was.
  return false;
}

bool validType(std::string_view type) {
  std::string_view rest = type;
  if (takeToken(rest).empty()) return false;
  // A bare type with no subtype is accepted.
  if (rest.empty()) return true;
  if (rest.front() != '/') return false;
  rest.remove_prefix(1);
  // The subtype must end the text, so "application/json/x" fails here.
  return !takeToken(rest).empty() && rest.empty();
}

// Takes "; name=value" from the front of text; the name in lower case.
Expected<std::string> takeParameter(std::string_view& text) {
  const Error invalid = Error::make("mime: invalid media parameter");
  text = trimSpace(text);
  if (text.empty() || text.front() != ';') return Unexpected(invalid);
  text.remove_prefix(1);
  text = trimSpace(text);
  const std::string_view name = takeToken(text);
  if (name.empty() || text.empty() || text.front() != '=') {
    return Unexpected(invalid);
  }
  text.remove_prefix(1);
  if (!text.empty() && text.front() == '"') {
    if (!takeQuoted(text)) return Unexpected(invalid);
  } else if (takeToken(text).empty()) {
    return Unexpected(invalid);
  }
  // Only the name is returned; the value is checked and dropped.
  return toLower(name);
}

}  // namespace

Expected<std::string> parseMediaType(std::string_view value) {
  const size_t semicolon = value.find(';');
  const std::string type = toLower(trimSpace(value.substr(0, semicolon)));
  if (!validType(type)) {
    return Unexpected(Error::make("mime: no media type"));
  }
  std::string_view rest =
      semicolon == std::string_view::npos ? "" : value.substr(semicolon);
  std::set<std::string> names;
  while (!trimSpace(rest).empty()) {
    // After "; charset=utf-8;" the rest is ";" and the loop stops here. ";;" is not, and it fails
    // in takeParameter because no name follows.
    if (trimSpace(rest) == ";") break;  // a trailing semicolon is no error
    Expected<std::string> name = takeParameter(rest);
    if (!name) return Unexpected(name.error());
    // Names are lower-cased, so "CHARSET" and "charset" count as the same name.
    if (!names.insert(*name).second) {
      return Unexpected(Error::make("mime: duplicate parameter name"));
    }
  }
  return type;
}
