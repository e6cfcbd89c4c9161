#include "platform/cups_library_posix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct loadCase {
  const char* file;
  bool loads;
  std::string errorPart;  // a part of the error when it does not load
};

class CupsLibraryLoad : public testing::TestWithParam<loadCase> {};

TEST_P(CupsLibraryLoad, ResolvesEveryProcedureOrSaysWhatIsMissing) {
  const loadCase& c = GetParam();
  const Expected<cupsProcedures> loaded = loadCupsLibrary(c.file);
  ASSERT_EQ(loaded.has_value(), c.loads)
      << c.file << ": " << (loaded ? "" : loaded.error().message());
  if (!loaded) {
    EXPECT_NE(loaded.error().message().find(c.errorPart), std::string::npos)
        << loaded.error().message();
    return;
  }
  // Every slot is filled: a call through any of them reaches the library.
  EXPECT_NE(loaded->httpConnect2, nullptr);
  EXPECT_NE(loaded->ippDelete, nullptr);
  EXPECT_GT(loaded->ippPort(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CupsLibraryLoad,
    testing::Values(loadCase{"libcups.so.2", true, ""},
                    loadCase{"libquillet-no-such-library.so.1", false,
                             "load libquillet-no-such-library.so.1"},
                    // A library that is there but is not libcups.
                    loadCase{"libc.so.6", false,
                             "libc.so.6: no procedure httpConnect2"}));

TEST(CupsLibrary, LoadsOnceForTheProcess) {
  const Expected<cupsProcedures>& first = cupsLibrary();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(&cupsLibrary(), &first);
}

}  // namespace
