/*
 * Parses boolean flags in order. parse() walks the arguments, passes each one that looks like a
 * flag to parseOne(), and stores whatever follows the last flag in rest_. parseOne() strips the
 * dashes, splits off an optional "=value", finds the flag by name and sets it. define() must come
 * before parse(), because an unknown name is an error.
 */
#include "core/flags.h"

#include <optional>

#include "core/text.h"

namespace {

// Only these exact spellings are accepted; "yes" or "TrUe" give nullopt.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace

void FlagSet::define(std::string name, std::string help) {
  flags_.push_back({std::move(name), std::move(help), false});
}

// A linear search by exact name; if a name was defined twice, the first one is used.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

bool FlagSet::value(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return flag.value;
  }
  return false;
}

std::vector<std::string> FlagSet::setFlags() const {
  std::vector<std::string> names;
  for (const Flag& flag : flags_) {
    if (flag.value) names.push_back(flag.name);
  }
  return names;
}

Error FlagSet::parseOne(const std::string& argument) {
  // When the second character is '-', two dashes are removed, so "-x" and "--x" name the same
  // flag.
  const size_t dashes = argument.size() > 1 && argument[1] == '-' ? 2 : 1;
  std::string_view name = std::string_view(argument).substr(dashes);
  // An empty name, as in "-=1", and a third dash, as in "---x", are refused.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Error::make("bad flag syntax: " + argument);
  }
  std::optional<std::string_view> text;
  // Everything after the first '=' is the value: "-v=true=1" gives the name "v" and the text
  // "true=1", which parseBool then refuses.
  if (const size_t equals = name.find('='); equals != name.npos) {
    text = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  Flag* flag = find(name);
  if (!flag) {
    // help and h are reported this way only when they are not defined; a defined -h is set like
    // any other flag.
    if (name == "help" || name == "h") {
      return Error::make("flag: help requested");
    }
    return Error::make("flag provided but not defined: -" + std::string(name));
  }
  // A bare flag means true. "-v=" instead has an empty text, which parseBool refuses.
  if (!text) {
    flag->value = true;
    return Error();
  }
  const std::optional<bool> parsed = parseBool(*text);
  if (!parsed) {
    return Error::make("invalid boolean value " + quote(*text) + " for -" +
                       std::string(name) + ": parse error");
  }
  flag->value = *parsed;
  return Error();
}

Error FlagSet::parse(const std::vector<std::string>& arguments) {
  size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An argument that is empty, a lone "-", or one that does not start with '-' ends the flags
    // and is kept in rest.
    if (argument.size() < 2 || argument[0] != '-') break;
    // "--" ends the flags and is dropped from rest itself.
    if (argument == "--") {
      ++i;
      break;
    }
    // The first bad flag stops parsing and leaves rest_ as it was before this call.
    if (Error error = parseOne(argument)) return error;
  }
  rest_.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i),
               arguments.end());
  return Error();
}
