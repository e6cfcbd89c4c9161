/*
 * Tests the folder rules in three ways: a table for localAppDataFrom under both path flavours,
 * fixed expectations for the folders joined below a base, and one check against the environment of
 * the test run. That check expects an absolute base, from which dataDir and installPath must
 * follow. The table and the fixed checks read neither the environment nor the file system.
 */
#include "data/datadir.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace {

TEST(DataDirTest, LocalAppDataRules) {
  constexpr auto W = PathFlavour::windows;
  constexpr auto P = PathFlavour::posix;
  // A value that is not absolute under the case's flavour falls through to home. On Windows,
  // "\\Users\\x" and "C:relative" have no full root, and "/home/demo" does not count as absolute.
  // Under posix, "C:\\Users" is relative. A home ending in a backslash gets no doubled separator.
  const struct {
    PathFlavour flavour;
    const char* localAppData;
    const char* home;
    const char* want;  // nullptr: "LOCALAPPDATA is not set"
  } cases[] = {
      {W, "C:\\Users\\demo\\AppData\\Local", "C:\\Users\\other",
       "C:\\Users\\demo\\AppData\\Local"},
      {W, "D:/Data/", "", "D:/Data/"},  // taken unchanged
      {W, "\\\\server\\share\\local", "", "\\\\server\\share\\local"},
      {W, "AppData\\Local", "C:\\Users\\demo",
       "C:\\Users\\demo\\AppData\\Local"},
      {W, "\\Users\\x", "C:\\Users\\demo", "C:\\Users\\demo\\AppData\\Local"},
      {W, "C:relative", "C:\\Users\\demo", "C:\\Users\\demo\\AppData\\Local"},
      {W, "", "C:\\Users\\demo", "C:\\Users\\demo\\AppData\\Local"},
      {W, "", "C:\\Users\\demo\\", "C:\\Users\\demo\\AppData\\Local"},
      {W, "", "", nullptr},
      {W, "relative", "", nullptr},
      {W, "/home/demo", "", nullptr},
      {P, "/data/local", "/home/demo", "/data/local"},
      {P, "data/local", "/home/demo", "/home/demo/AppData/Local"},
      {P, "", "/home/demo", "/home/demo/AppData/Local"},
      {P, "C:\\Users", "/home/demo", "/home/demo/AppData/Local"},
      {P, "", "", nullptr},
  };
  for (const auto& c : cases) {
    // The label names both inputs, so a failing case can be found in the output.
    const std::string label = std::string(c.localAppData) + " | " + c.home;
    const Expected<std::string> got =
        localAppDataFrom(c.flavour, c.localAppData, c.home);
    if (c.want == nullptr) {
      // gtest evaluates the streamed message only when the assertion fails, so *got is read only
      // when a value exists.
      ASSERT_FALSE(got.has_value()) << label << " gave " << *got;
      EXPECT_EQ(got.error().message(), "LOCALAPPDATA is not set") << label;
    } else {
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << label;
    }
  }
}

TEST(DataDirTest, FoldersBelowLocalAppData) {
  EXPECT_EQ(
      dataDirUnder(PathFlavour::windows, "C:\\Users\\demo\\AppData\\Local"),
      "C:\\Users\\demo\\AppData\\Local\\MORVANE\\Quillet");
  EXPECT_EQ(
      installPathUnder(PathFlavour::windows, "C:\\Users\\demo\\AppData\\Local"),
      "C:\\Users\\demo\\AppData\\Local\\Programs\\MORVANE\\morvane-quillet."
      "exe");
  EXPECT_EQ(dataDirUnder(PathFlavour::windows, "\\\\srv\\share\\u"),
            "\\\\srv\\share\\u\\MORVANE\\Quillet");
  EXPECT_EQ(dataDirUnder(PathFlavour::posix, "/home/demo/AppData/Local"),
            "/home/demo/AppData/Local/MORVANE/Quillet");
  // The base ends in "/" here, yet the result has a single separator before "Programs".
  EXPECT_EQ(installPathUnder(PathFlavour::posix, "/home/demo/AppData/Local/"),
            "/home/demo/AppData/Local/Programs/MORVANE/morvane-quillet.exe");
}

// The environment of the test run (Wine sets LOCALAPPDATA; the Linux build
// falls back to the home folder) gives absolute folders of the expected
// shape.
TEST(DataDirTest, FromTheEnvironment) {
  // Needs LOCALAPPDATA or a home folder in the test's environment. The other results are then
  // compared with the *Under functions applied to the same base.
  const Expected<std::string> base = localAppData();
  ASSERT_TRUE(base.has_value()) << base.error().message();
  EXPECT_TRUE(isAbsolutePlatformPath(*base)) << *base;
  const Expected<std::string> data = dataDir();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, dataDirUnder(pathFlavour(), *base));
  const Expected<std::string> install = installPath();
  ASSERT_TRUE(install.has_value());
  EXPECT_EQ(*install, installPathUnder(pathFlavour(), *base));
}

}  // namespace
