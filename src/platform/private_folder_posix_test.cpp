#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/private_folder.h"
#include "platform/temp_dir_test.h"

namespace {

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// A folder that an older version or the user left open to others is closed
// again, whatever its mode was; what is in it stays.
TEST(PrivateFolderPosixTest, FolderBecomesOwnerOnly) {
  TempDir temp;
  const std::string folder = temp.file("Quillet");
  for (const mode_t before : {0755, 0777, 0711, 0500, 0700}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), before), 0);
    EXPECT_FALSE(makeOwnerOnly(folder)) << std::oct << before;
    EXPECT_EQ(modeOf(folder), 0700u) << std::oct << before;
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
  }
  const Error missing = makeOwnerOnly(folder);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.message().find(folder), std::string::npos)
      << missing.message();
}

}  // namespace
