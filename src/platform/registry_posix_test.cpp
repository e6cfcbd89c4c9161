#include "platform/registry_posix.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "helper/run_key.h"
#include "platform/environment_test.h"
#include "platform/fileio.h"
#include "platform/temp_dir_test.h"

namespace {

using win32::DWORD;
using win32::Word;
using win32::word;

// The stand-in, called as the program calls it, in a home folder of the
// test's own.
class StandInRegistryTest : public ::testing::Test {
 protected:
  // Pointing USERPROFILE at the temporary folder makes runKeyFile() resolve inside it, as the
  // first test checks.
  StandInRegistryTest() { environment_.set("USERPROFILE", home_.path()); }

  uint32_t open(std::u16string_view subkey, DWORD access, Word& key) {
    // The copy supplies the terminating null that a string_view need not have, since the procedure
    // reads the subkey as a C string.
    const std::u16string text(subkey);
    return win32::registry::RegOpenKeyExW(
               args({win32::kHkeyCurrentUser, word(text.c_str()), 0, access,
                     word(&key)}))
        .result;
  }
  // disposition may stay null for tests that do not check whether the key was created or opened.
  uint32_t create(std::u16string_view subkey, DWORD access, Word& key,
                  DWORD* disposition = nullptr) {
    const std::u16string text(subkey);
    return win32::registry::RegCreateKeyExW(
               args({win32::kHkeyCurrentUser, word(text.c_str()), 0, 0, 0,
                     access, 0, word(&key), word(disposition)}))
        .result;
  }
  // The byte size is two per UTF-16 unit, and a terminator is stored only if the view includes it:
  // u"v" gives 2 bytes, std::u16string_view(u"v", 2) gives 4.
  uint32_t set(Word key, std::u16string_view name, DWORD type,
               std::u16string_view data) {
    const std::u16string text(name);
    return win32::registry::RegSetValueExW(
               args({key, word(text.c_str()), 0, type, word(data.data()),
                     data.size() * 2}))
        .result;
  }
  uint32_t close(Word key) {
    return win32::registry::RegCloseKey(args({key})).result;
  }
  // The Arguments point into the initializer list, which lives only until the end of the full
  // expression, so they must be consumed within the call they are built for.
  static win32::Arguments args(std::initializer_list<Word> list) {
    return win32::Arguments(list.begin(), list.size());
  }

  TempDir home_;
  ScopedEnvironment environment_;
  static constexpr std::u16string_view kRun =
      u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
};

TEST_F(StandInRegistryTest, TheKeyIsAFileInTheHomeFolder) {
  EXPECT_EQ(win32::registry::runKeyFile(),
            home_.file(".morvane-quillet-run-key"));
  Word key = 0;
  // Before any create the key file does not exist, so opening reports file-not-found.
  EXPECT_EQ(open(kRun, win32::kKeyQueryValue, key), win32::kErrorFileNotFound);
  // deleteRunValue returns an error that is empty (false) on success, so a missing key counts as
  // done.
  EXPECT_FALSE(deleteRunValue("MORVANE Quillet")) << "no key, nothing to do";

  DWORD disposition = 0;
  ASSERT_EQ(create(u"software\\microsoft\\windows\\currentversion\\run",
                   win32::kKeySetValue, key, &disposition),
            0u)
      << "key names ignore letter case";
  // 1 means a new key was created and 2 means an existing one was opened, as REG_CREATED_NEW_KEY
  // and REG_OPENED_EXISTING_KEY are in Windows.
  EXPECT_EQ(disposition, 1u) << "created";
  EXPECT_TRUE(pathExists(win32::registry::runKeyFile()));
  EXPECT_EQ(close(key), 0u);
  // The handle is invalid after its first close.
  EXPECT_EQ(close(key), win32::kErrorInvalidHandle) << "closed once";
  ASSERT_EQ(create(kRun, win32::kKeySetValue, key, &disposition), 0u);
  EXPECT_EQ(disposition, 2u) << "opened";
  close(key);
}

TEST_F(StandInRegistryTest, AccessRightsAndOtherKeys) {
  Word key = 0;
  EXPECT_EQ(create(u"Software\\Other", win32::kKeySetValue, key),
            win32::kErrorAccessDenied);
  EXPECT_EQ(open(u"Software\\Other", win32::kKeyQueryValue, key),
            win32::kErrorFileNotFound);

  ASSERT_EQ(create(kRun, win32::kKeyQueryValue, key), 0u);
  // Rights follow the access asked for: a key opened for querying cannot set values, and one
  // opened for setting cannot query.
  EXPECT_EQ(set(key, u"x", win32::kRegSz, u"v"), win32::kErrorAccessDenied);
  close(key);
  ASSERT_EQ(open(kRun, win32::kKeySetValue, key), 0u);
  ASSERT_EQ(set(key, u"x", win32::kRegSz, std::u16string_view(u"v", 2)), 0u);
  // size is in bytes: 32 char16_t units make 64.
  DWORD type = 0, size = 64;
  char16_t buffer[32] = {};
  EXPECT_EQ(
      win32::registry::RegQueryValueExW(
          args({key, word(u"x"), 0, word(&type), word(buffer), word(&size)}))
          .result,
      win32::kErrorAccessDenied);
  close(key);
  // A handle value no open or create returned.
  EXPECT_EQ(set(0x1234, u"x", win32::kRegSz, u"v"), win32::kErrorInvalidHandle);
}

TEST_F(StandInRegistryTest, QueryReportsSizesLikeWindows) {
  Word key = 0;
  ASSERT_EQ(create(kRun, win32::kKeySetValue, key), 0u);
  const std::u16string data = u"\"/opt/q\" --background";
  // Storing the terminator as well: 21 units of text plus the null make 22 units, 44 bytes.
  const std::u16string stored(data.c_str(), data.size() + 1);
  ASSERT_EQ(set(key, u"MORVANE Quillet", win32::kRegSz, stored), 0u);
  close(key);

  ASSERT_EQ(open(kRun, win32::kKeyQueryValue, key), 0u);
  // 8 bytes cannot hold 44, so the query reports more data and writes the needed 44 into size.
  DWORD type = 0, size = 8;
  char16_t buffer[64] = {};
  EXPECT_EQ(win32::registry::RegQueryValueExW(
                args({key, word(u"morvane quillet"), 0, word(&type),
                      word(buffer), word(&size)}))
                .result,
            win32::kErrorMoreData)
      << "value names ignore letter case";
  EXPECT_EQ(size, stored.size() * 2);
  EXPECT_EQ(type, win32::kRegSz);
  // sizeof buffer is 128 bytes, enough for the 44 stored.
  size = sizeof buffer;
  EXPECT_EQ(win32::registry::RegQueryValueExW(
                args({key, word(u"MORVANE Quillet"), 0, word(&type),
                      word(buffer), word(&size)}))
                .result,
            0u);
  // The stored terminator ends the string, so the text reads back without it.
  EXPECT_EQ(std::u16string(buffer), data);
  EXPECT_EQ(win32::registry::RegQueryValueExW(
                args({key, word(u"other"), 0, word(&type), word(buffer),
                      word(&size)}))
                .result,
            win32::kErrorFileNotFound);
  close(key);
  // The helper reads the same file and gives the text as UTF-8 without the terminator.
  EXPECT_EQ(runValue("MORVANE Quillet").value_or("?"), utf16ToUtf8(data));
}

TEST_F(StandInRegistryTest, KeepsOtherValuesAndSurvivesForeignLines) {
  // A line in no known form and a well-formed value written by someone else exist before the
  // helpers rewrite the file; the other value must still read back after both the set and the
  // delete.
  ASSERT_FALSE(writeFile(home_.file(".morvane-quillet-run-key"),
                         "garbage line\n1 6f74686572 610062000000\n"));
  ASSERT_FALSE(setRunValue("MORVANE Quillet", "cmd"));
  EXPECT_EQ(runValue("other").value_or("?"), "ab");
  EXPECT_EQ(runValue("MORVANE Quillet").value_or("?"), "cmd");
  ASSERT_FALSE(deleteRunValue("MORVANE Quillet"));
  EXPECT_EQ(runValue("other").value_or("?"), "ab");
}

}  // namespace
