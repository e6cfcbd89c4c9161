// Recognises the time stamps the program writes: 2024-05-01T09:03:07, then
// ".042" when milliseconds are wanted, then "Z" or an offset like "+01:00".
#pragma once

#include <string_view>

inline bool matchesDigits(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

inline bool isTimestamp(std::string_view text, bool milliseconds) {
  std::string_view head =
      milliseconds ? "dddd-dd-ddTdd:dd:dd.ddd" : "dddd-dd-ddTdd:dd:dd";
  if (text.size() < head.size() ||
      !matchesDigits(text.substr(0, head.size()), head)) {
    return false;
  }
  const std::string_view zone = text.substr(head.size());
  return zone == "Z" || matchesDigits(zone, "+dd:dd") ||
         matchesDigits(zone, "-dd:dd");
}
