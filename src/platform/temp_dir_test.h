// A fresh, empty folder for one test, removed with everything in it when
// the test ends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/platform.h"

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::temp_directory_path(error);
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "quillet-";
    name += test ? test->name() : "test";
    name += "-" + std::to_string(processId());
    name += "-" + std::to_string(counter++);
    path_ = base / name;
    std::filesystem::remove_all(path_, error);
    std::filesystem::create_directories(path_, error);
    EXPECT_FALSE(error) << error.message();
  }
  ~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder as a UTF-8 path.
  std::string path() const { return utf8(path_); }
  // A name in the folder, joined by the platform's rules.
  std::string file(std::string_view name) const {
    return joinPlatformPath(path(), name);
  }
  // The folder for std::filesystem calls.
  const std::filesystem::path& fsPath() const { return path_; }

  static std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }

 private:
  std::filesystem::path path_;
};
