/*
 * Keeps HTTP header fields as an ordered list of name and value pairs, with names compared
 * case-insensitively in ASCII. add appends and keeps duplicates, while set first removes every
 * field of that name. get returns the first match or an empty view, and values returns all matches
 * in insertion order.
 */
#include "http/http_message.h"

#include <algorithm>

namespace {

// Folds only A to Z, and ranges::equal also requires equal lengths, so "Content-Type" matches
// "content-type" but not "Content-Type ".
bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

}  // namespace

void httpHeaders::set(std::string_view name, std::string_view value) {
  // Removes every earlier field of the name before appending, so exactly one remains, placed at
  // the end of the list.
  std::erase_if(fields_,
                [&](const auto& field) { return sameName(field.first, name); });
  add(name, value);
}

void httpHeaders::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(name, value);
}

std::string_view httpHeaders::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (sameName(key, name)) return value;
  }
  return {};
}

std::vector<std::string_view> httpHeaders::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [key, value] : fields_) {
    if (sameName(key, name)) found.push_back(value);
  }
  return found;
}
