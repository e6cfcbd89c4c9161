#include "core/fold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

struct CodePointCase {
  char32_t in;
  char32_t folded;
  char32_t lowered;
};

// Expected values read from CaseFolding.txt (C and S) and UnicodeData.txt.
const CodePointCase kCodePoints[] = {
    {U'A', U'a', U'a'},
    {U'Z', U'z', U'z'},
    {U'a', U'a', U'a'},
    {U'@', U'@', U'@'},  // just before 'A'
    {U'[', U'[', U'['},  // just after 'Z'
    {U'1', U'1', U'1'},
    {0x00C0, 0x00E0, 0x00E0},     // À
    {0x00D7, 0x00D7, 0x00D7},     // × between two mapped runs
    {0x00DE, 0x00FE, 0x00FE},     // Þ
    {0x00DF, 0x00DF, 0x00DF},     // ß: only a full folding
    {0x00B5, 0x03BC, 0x00B5},     // µ folds to Greek mu, is already lower case
    {0x0178, 0x00FF, 0x00FF},     // Ÿ
    {0x0100, 0x0101, 0x0101},     // Ā, start of an every-other run
    {0x012E, 0x012F, 0x012F},     // Į, end of that run
    {0x0101, 0x0101, 0x0101},     // ā, skipped by that run
    {0x03A3, 0x03C3, 0x03C3},     // Σ
    {0x03C2, 0x03C3, 0x03C2},     // ς folds to σ, is already lower case
    {0x03C3, 0x03C3, 0x03C3},     // σ
    {0x0130, 0x0130, 0x0069},     // İ: no simple folding, lower case is i
    {0x0131, 0x0131, 0x0131},     // ı
    {0x212A, 0x006B, 0x006B},     // Kelvin sign
    {0x017F, 0x0073, 0x017F},     // ſ
    {0x1E9E, 0x00DF, 0x00DF},     // ẞ: simple folding (status S)
    {0x13A0, 0x13A0, 0xAB70},     // Cherokee A: folds to itself
    {0xAB70, 0x13A0, 0xAB70},     // Cherokee small a folds to capital
    {0x13F8, 0x13F0, 0x13F8},     // Cherokee small ye
    {0x10400, 0x10428, 0x10428},  // Deseret
    {0x10428, 0x10428, 0x10428},
    {0x1E921, 0x1E943, 0x1E943},  // Adlam, the last mapped block
    {0x4E2D, 0x4E2D, 0x4E2D},     // CJK, no mapping
    {0x10FFFF, 0x10FFFF, 0x10FFFF},
    {0, 0, 0},
};

TEST(FoldTest, CodePoints) {
  for (const CodePointCase& c : kCodePoints) {
    EXPECT_EQ(hex(foldCase(c.in)), hex(c.folded)) << "foldCase " << hex(c.in);
    EXPECT_EQ(hex(lowerCase(c.in)), hex(c.lowered))
        << "lowerCase " << hex(c.in);
  }
}

// Folding twice gives the same as folding once, for every code point; a
// lookup that lands in the wrong range breaks this somewhere.
TEST(FoldTest, FoldingIsStable) {
  int broken = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (foldCase(foldCase(c)) != foldCase(c) && ++broken <= 5) {
      ADD_FAILURE() << "foldCase not stable at " << hex(c);
    }
  }
  EXPECT_EQ(broken, 0);
}

struct EqualCase {
  std::string_view a;
  std::string_view b;
  bool equal;
};

const EqualCase kEqual[] = {
    {"", "", true},
    {"Office", "OFFICE", true},
    {"Office", "office", true},
    {"Office", "Offic", false},
    {"Office", "Office ", false},
    {"a", "b", false},
    {"ÀÉÎ", "àéî", true},
    {"Straße", "STRASSE", false},  // full folding is not used
    {"ẞ", "ß", true},
    {"σ", "ς", true},
    {"ΣΟΦΟΣ", "σοφος", true},
    {"ΟΔΟΣ", "οδος", true},
    {"ΟΔΟΣ", "οδοσ", true},
    {"İ", "i", false},
    {"ı", "i", false},
    {"ı", "I", false},
    {"İ", "I", false},
    {"\u212A", "k", true},  // Kelvin sign
    {"\u212A", "K", true},
    {"ſ", "s", true},
    {"ſ", "S", true},
    {"\u13A0", "\uAB70", true},          // Cherokee
    {"\U00010400", "\U00010428", true},  // Deseret, four-byte forms
    {"\U00010400x", "\U00010428X", true},
    {"中文", "中文", true},
    {"中文", "中", false},
    {"\xff", "\xff", true},  // the same invalid byte
    {"\xff", "\xfe", false},
    {"a\x80", "A\x80", true},
    {"a\x80", "A\x81", false},
    {"\xff", "\uFFFD", false},  // an invalid byte is not the replacement char
    {"\xef\xbf", "\uFFFD", false},  // truncated sequence
    {"\xef\xbf", "\xef\xbf", true},
    {"\xc3", "\xc3\xa0", false},
    {"\xc3\x80", "\xc3\xa0", true},  // À and à
};

TEST(FoldTest, FoldEqual) {
  for (const EqualCase& c : kEqual) {
    EXPECT_EQ(foldEqual(c.a, c.b), c.equal)
        << "foldEqual(\"" << c.a << "\", \"" << c.b << "\")";
    EXPECT_EQ(foldEqual(c.b, c.a), c.equal)
        << "foldEqual(\"" << c.b << "\", \"" << c.a << "\")";
  }
}

struct LowerCase {
  std::string_view in;
  std::string_view out;
};

const LowerCase kLower[] = {
    {"", ""},
    {"Office", "office"},
    {"HP LaserJet 4250 PCL6", "hp laserjet 4250 pcl6"},
    {"ÀÉÎ", "àéî"},
    {"İstanbul", "istanbul"},  // one-to-one mapping, no combining dot
    {"ΟΔΟΣ", "οδοσ"},          // no final-sigma context rule
    {"ς", "ς"},
    {"ſ", "ſ"},
    {"\u212A", "k"},
    {"\u13A0", "\uAB70"},
    {"\U00010400", "\U00010428"},
    {"A\xff-Z", "a\xff-z"},  // invalid bytes kept as they are
    {"\xe2\x84", "\xe2\x84"},
};

TEST(FoldTest, ToLower) {
  for (const LowerCase& c : kLower) {
    EXPECT_EQ(toLower(c.in), c.out) << "toLower(\"" << c.in << "\")";
  }
}

}  // namespace
