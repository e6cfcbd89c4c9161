// Unicode simple case folding and lower-case mapping, from tables generated
// out of the Unicode Character Database, so that every platform agrees.
#pragma once

#include <string>
#include <string_view>

// The simple case folding of one code point (itself when it has none).
char32_t foldCase(char32_t c);
// The simple lower-case mapping of one code point.
char32_t lowerCase(char32_t c);
// Whether two UTF-8 texts are equal under simple case folding.
bool foldEqual(std::string_view a, std::string_view b);
// The text with every code point replaced by its lower-case mapping.
std::string toLower(std::string_view text);
// The text with every code point replaced by its simple case folding: two
// texts are foldEqual exactly when their foldText forms are equal.
std::string foldText(std::string_view text);
