// Permissions exist only on Linux: the files of the data folder are the
// owner's alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "data/files.h"
#include "data/logfile.h"
#include "platform/fileio.h"
#include "platform/temp_dir_test.h"

namespace {

namespace fs = std::filesystem;

// Creates the three files the way the program does: a token, the conflict marker and one log line.
// Each must then have exactly owner read and write.
TEST(FilePermissionsTest, DataFilesAreOwnerOnly) {
  TempDir dir;
  ASSERT_FALSE(writeToken(dir.path(), *newToken()));
  ASSERT_TRUE(conflictNoticeDue(dir.path()));
  newLogger(dir.path()).line("x");
  constexpr fs::perms kOwnerReadWrite =
      fs::perms::owner_read | fs::perms::owner_write;
  for (const char* name :
       {"control.token", "port-conflict.shown", "helper.log"}) {
    EXPECT_EQ(fs::status(dir.fsPath() / name).permissions(), kOwnerReadWrite)
        << name;
  }
}

TEST(FilePermissionsTest, FoldersAreOwnerOnly) {
  TempDir dir;
  // The second call, on a path that already exists, must succeed too. Both new levels must be
  // owner read, write and execute only.
  ASSERT_FALSE(makeDirectories(dir.file("MORVANE/Quillet")));
  EXPECT_FALSE(makeDirectories(dir.file("MORVANE/Quillet"))) << "exists";
  for (const char* name : {"MORVANE", "MORVANE/Quillet"}) {
    EXPECT_EQ(fs::status(dir.fsPath() / name).permissions(),
              fs::perms::owner_all)
        << name;
  }
}

}  // namespace
