/*
 * Table-driven checks of the Windows path rules: which paths count as absolute, and how joinPath
 * cleans separators and "." and ".." elements.
 */
#include "platform/win32_path.h"

#include <gtest/gtest.h>

namespace {

// Drive letters match in either case and with either slash. A drive with no separator after it
// ("C:Windows", "C:") and a non-letter drive ("1:\x") are relative.
TEST(Win32PathTest, IsAbsolute) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\Windows", true},
      {"c:/Windows", true},
      {"C:\\", true},
      {"\\\\server\\share\\x", true},
      {"\\\\server\\share", true},
      {"Windows", false},
      {"\\Windows", false},
      {"C:Windows", false},
      {"C:", false},
      {"", false},
      {".\\Windows", false},
      {"1:\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::isAbsolutePath(c.path), c.absolute) << c.path;
  }
}

// A ".." above a root is dropped, so "C:\.." joins to "C:\x.dll". A leading ".." of a relative
// path stays, as in "..\a" plus "b".
TEST(Win32PathTest, JoinCleans) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\Windows\\System32", "winspool.drv",
       "C:\\Windows\\System32\\winspool.drv"},
      {"C:\\Windows\\System32\\", "user32.dll",
       "C:\\Windows\\System32\\user32.dll"},
      {"C:/Windows//System32/.", "user32.dll",
       "C:\\Windows\\System32\\user32.dll"},
      {"C:\\Windows\\Temp\\..\\System32", "x.dll",
       "C:\\Windows\\System32\\x.dll"},
      {"C:\\..", "x.dll", "C:\\x.dll"},
      {"D:\\WINNT", "System32", "D:\\WINNT\\System32"},
      {"\\\\server\\share", "System32", "\\\\server\\share\\System32"},
      {"", "kernel32.dll", "kernel32.dll"},
      {"..\\a", "b", "..\\a\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::joinPath(c.dir, c.name), c.joined)
        << c.dir << " + " << c.name;
  }
  EXPECT_EQ(win32::cleanPath(""), ".");
  // When every element cancels out, the result is "." like the empty path.
  EXPECT_EQ(win32::cleanPath("a\\.."), ".");
}

}  // namespace
