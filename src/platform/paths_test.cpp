/*
 * Tests the Linux path rules directly, and the Windows rules only as far as the flavour sends them
 * to the win32 functions. It then checks that the platform functions follow this build's flavour.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace {

// The Windows rules themselves are tested in win32_path_test.cpp; here the
// Linux rules and the choice between the two.
TEST(PathsTest, PosixRules) {
  // Each case is a dir, a name and their expected Linux join; the last shows a backslash path
  // taken as one plain relative element.
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } joins[] = {
      {"/home/demo", "AppData", "/home/demo/AppData"},
      {"/home/demo/", "AppData", "/home/demo/AppData"},
      {"/home//demo/.", "x", "/home/demo/x"},
      {"/home/demo/../other", "x", "/home/other/x"},
      {"/..", "x", "/x"},
      {"relative", "x", "relative/x"},
      {"../a", "b", "../a/b"},
      {"", "helper.log", "helper.log"},
      {"/", "x", "/x"},
      {"C:\\Users", "x", "C:\\Users/x"},
  };
  for (const auto& c : joins) {
    EXPECT_EQ(joinPath(PathFlavour::posix, c.dir, c.name), c.joined)
        << c.dir << " + " << c.name;
  }
  EXPECT_TRUE(isAbsolutePath(PathFlavour::posix, "/home"));
  EXPECT_FALSE(isAbsolutePath(PathFlavour::posix, "home"));
  EXPECT_FALSE(isAbsolutePath(PathFlavour::posix, ""));
  // A drive path is relative under the Linux rules, since only a leading "/" roots a path.
  EXPECT_FALSE(isAbsolutePath(PathFlavour::posix, "C:\\Users"));
}

TEST(PathsTest, WindowsRulesThroughTheFlavour) {
  EXPECT_EQ(joinPath(PathFlavour::windows, "C:\\Users\\demo", "AppData"),
            "C:\\Users\\demo\\AppData");
  EXPECT_TRUE(isAbsolutePath(PathFlavour::windows, "C:\\Users"));
  EXPECT_TRUE(isAbsolutePath(PathFlavour::windows, "\\\\server\\share"));
  EXPECT_FALSE(isAbsolutePath(PathFlavour::windows, "/home"));
}

TEST(PathsTest, ParentPath) {
  constexpr auto W = PathFlavour::windows;
  constexpr auto P = PathFlavour::posix;
  // Both flavours share one table. The Linux cases show a cut at the last "/" followed by
  // cleaning, so "a//b/../c/x" gives "a/c", and a backslash path with no "/" gives ".".
  const struct {
    PathFlavour flavour;
    const char* path;
    const char* parent;
  } cases[] = {
      {W, "C:\\Users\\A B\\Programs\\morvane-quillet.exe",
       "C:\\Users\\A B\\Programs"},
      {W, "C:/Users//demo/./x.exe", "C:\\Users\\demo"},
      {W, "C:\\x.exe", "C:\\"},
      {W, "C:x.exe", "C:."},
      {W, "\\\\server\\share\\x.exe", "\\\\server\\share"},
      {W, "x.exe", "."},
      {W, "", "."},
      {P, "/home/demo/AppData/x.exe", "/home/demo/AppData"},
      {P, "/x.exe", "/"},
      {P, "x.exe", "."},
      {P, "a//b/../c/x", "a/c"},
      {P, "C:\\x.exe", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentPath(c.flavour, c.path), c.parent) << c.path;
  }
}

TEST(PathsTest, PlatformFlavour) {
  EXPECT_EQ(joinPlatformPath("a", "b"), joinPath(pathFlavour(), "a", "b"));
  // Whichever platform builds the test, the wrappers must agree with the explicit calls; "/x" is
  // absolute only under the Linux flavour, as a Windows absolute path needs a drive or a share.
  EXPECT_EQ(isAbsolutePlatformPath("/x"), pathFlavour() == PathFlavour::posix);
  EXPECT_EQ(platformParentPath("a/b"), parentPath(pathFlavour(), "a/b"));
}

}  // namespace
