/*
 * Checks parseMode against a table of command lines, each with the mode it must give or the exact
 * error text it must fail with. It also checks modeName for every mode and for one value outside
 * them. The table pins down the flag rules as parseMode sees them: one or two dashes, booleans
 * such as true, T, 1 or false, and a flag set false counting as unset. It also covers at most one
 * set flag, any argument after the flags or after -- being refused, and help requests coming back
 * as errors.
 */
#include "main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ParseModeTest, Table) {
  struct Case {
    std::vector<std::string> args;
    mode want;        // when no error
    // Empty err means success is expected; want is not checked in the error rows.
    std::string err;  // the error text, or empty
  };
  // Order matters in some rows: a later --background=false undoes an earlier --background, and the
  // first stray argument is the one the error names.
  const Case cases[] = {
      {{}, mode::modeDefault, ""},
      {{"--background"}, mode::modeBackground, ""},
      {{"-background"}, mode::modeBackground, ""},
      {{"--foreground"}, mode::modeForeground, ""},
      {{"--uninstall"}, mode::modeUninstall, ""},
      {{"--version"}, mode::modeVersion, ""},
      {{"-stdio"}, mode::modeStdio, ""},
      {{"--stdio=true"}, mode::modeStdio, ""},
      {{"--stdio=T"}, mode::modeStdio, ""},
      {{"--stdio=1"}, mode::modeStdio, ""},
      {{"--background=false"}, mode::modeDefault, ""},
      {{"--background", "--background=false"}, mode::modeDefault, ""},
      {{"--version=0", "--stdio"}, mode::modeStdio, ""},
      {{"--version", "--stdio"},
       mode::modeDefault,
       "use only one of --background, --foreground, --uninstall, --version, "
       "--stdio"},
      {{"--background", "extra"},
       mode::modeDefault,
       "unexpected argument \"extra\""},
      {{"extra", "--background"},
       mode::modeDefault,
       "unexpected argument \"extra\""},
      {{"--", "--stdio"}, mode::modeDefault, "unexpected argument \"--stdio\""},
      {{"-", "--stdio"}, mode::modeDefault, "unexpected argument \"-\""},
      {{"--stdio", "--"}, mode::modeStdio, ""},
      {{"-h"}, mode::modeDefault, "flag: help requested"},
      {{"--help"}, mode::modeDefault, "flag: help requested"},
      {{"-help=1"}, mode::modeDefault, "flag: help requested"},
      {{"--stdio=maybe"},
       mode::modeDefault,
       "invalid boolean value \"maybe\" for -stdio: parse error"},
      {{"--stdio="},
       mode::modeDefault,
       "invalid boolean value \"\" for -stdio: parse error"},
      {{"--stdio=yes"},
       mode::modeDefault,
       "invalid boolean value \"yes\" for -stdio: parse error"},
      {{"--nope"}, mode::modeDefault, "flag provided but not defined: -nope"},
      {{"--Stdio"}, mode::modeDefault, "flag provided but not defined: -Stdio"},
      {{"---stdio"}, mode::modeDefault, "bad flag syntax: ---stdio"},
      {{"-=x"}, mode::modeDefault, "bad flag syntax: -=x"},
      {{"--=x"}, mode::modeDefault, "bad flag syntax: --=x"},
      {{"--stdio", "--nope", "x"},
       mode::modeDefault,
       "flag provided but not defined: -nope"},
      {{"x\ty"}, mode::modeDefault, "unexpected argument \"x\\ty\""},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The joined arguments label each failure with the command line that caused it.
    for (const std::string& a : c.args) joined += a + " ";
    Expected<mode> got = parseMode(c.args);
    if (c.err.empty()) {
      // An unexpected failure shows the error's text next to the arguments.
      ASSERT_TRUE(got.has_value()) << joined << got.error().message();
      EXPECT_EQ(*got, c.want) << joined;
    } else {
      ASSERT_FALSE(got.has_value()) << joined;
      EXPECT_EQ(got.error().message(), c.err) << joined;
    }
  }
}

TEST(ParseModeTest, ModeNames) {
  EXPECT_EQ(modeName(mode::modeDefault), "default");
  EXPECT_EQ(modeName(mode::modeBackground), "background");
  EXPECT_EQ(modeName(mode::modeForeground), "foreground");
  EXPECT_EQ(modeName(mode::modeUninstall), "uninstall");
  EXPECT_EQ(modeName(mode::modeVersion), "version");
  EXPECT_EQ(modeName(mode::modeStdio), "stdio");
  // A value outside the enum, 9 here, gets the name of the default mode.
  EXPECT_EQ(modeName(static_cast<mode>(9)), "default");
}
