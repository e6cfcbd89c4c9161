/*
 * Checks commandLine on fixed cases: empty arguments and those holding spaces, tabs or quotes get
 * quoted, and backslashes double only before a quote or the closing quote.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, QuotesWhatTheReaderWouldSplit) {
  const struct {
    std::vector<std::string> arguments;
    const char* want;
  } cases[] = {
      {{}, R"("C:\A B\p.exe")"},
      {{"--version"}, R"("C:\A B\p.exe" --version)"},
      {{""}, R"("C:\A B\p.exe" "")"},
      {{"a b", "c"}, R"("C:\A B\p.exe" "a b" c)"},
      {{"tab\there"}, "\"C:\\A B\\p.exe\" \"tab\there\""},
      {{R"(say "hi")"}, R"("C:\A B\p.exe" "say \"hi\"")"},
      {{R"(C:\dir\)"}, R"("C:\A B\p.exe" C:\dir\)"},
      {{R"(C:\my dir\)"}, R"("C:\A B\p.exe" "C:\my dir\\")"},
      {{R"(a\"b)"}, R"("C:\A B\p.exe" "a\\\"b")"},
      {{R"(a\\b c)"}, R"("C:\A B\p.exe" "a\\b c")"},
  };
  // One program path with a space and backslashes serves every case; it stays as given inside its
  // quotes.
  for (const auto& c : cases) {
    EXPECT_EQ(win32::commandLine(R"(C:\A B\p.exe)", c.arguments), c.want);
  }
}

}  // namespace
