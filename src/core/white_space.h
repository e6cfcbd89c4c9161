// White space as Unicode defines it (the White_Space property): the ASCII
// space, tab, LF, VT, FF and CR, U+0085, U+00A0 and the Unicode spaces and
// line separators. U+FEFF (the byte order mark) is not white space.
#pragma once

#include <string_view>

bool isWhiteSpace(char32_t c);
// text without the white space at both ends.
std::string_view trimWhiteSpace(std::string_view text);
