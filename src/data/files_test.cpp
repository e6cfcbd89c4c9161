/*
 * Tests the token and marker files through the real file system, each test in a fresh temporary
 * folder. It covers the token's form and round trip, readToken's size and form rules, and failures
 * that must leave no file behind. It also checks the marker's once-until-cleared behaviour. A
 * final test runs a child process and kills it at random moments while it rewrites the token.
 */
#include "data/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "platform/child_run_test.h"
#include "platform/fileio.h"
#include "platform/temp_dir_test.h"
#include "platform/timestamp_pattern_test.h"

namespace {

// 64 characters, in the lower-case form newToken produces and readToken accepts.
const std::string kHex64 =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The names in the folder.
std::set<std::string> namesIn(const TempDir& dir) {
  std::set<std::string> names;
  std::error_code error;
  // With an error_code, a failed open yields an empty range, so a missing folder gives an empty
  // set.
  for (const auto& entry :
       std::filesystem::directory_iterator(dir.fsPath(), error)) {
    names.insert(TempDir::utf8(entry.path().filename()));
  }
  return names;
}

std::string contentOf(const std::string& path) {
  const Expected<std::string> content = readFile(path);
  // A read failure becomes a bracketed message, so a failed comparison shows why, not an empty
  // string.
  return content ? *content : "<" + content.error().message() + ">";
}

TEST(TokenTest, NewTokensAre64LowerCaseHexCharacters) {
  const Expected<std::string> first = newToken();
  const Expected<std::string> second = newToken();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos)
      << *first;
  EXPECT_NE(*first, *second);
}

TEST(TokenTest, WrittenTokenIsReadBackAndReplacedWhole) {
  TempDir dir;
  const std::string first = *newToken();
  ASSERT_FALSE(writeToken(dir.path(), first));
  EXPECT_EQ(contentOf(dir.file("control.token")), first) << "no line end";
  EXPECT_EQ(readToken(dir.path()).value_or(""), first);

  const std::string second = *newToken();
  ASSERT_FALSE(writeToken(dir.path(), second));
  EXPECT_EQ(readToken(dir.path()).value_or(""), second);
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"control.token"})
      << "no temporary file stays behind";
}

TEST(TokenTest, ReadAcceptsOnly64HexCharacters) {
  // Trimming comes before the length check, so white space at either end is allowed. Inner white
  // space, a 65th character, a non-hex character or leading non-hex bytes are refused. Upper case
  // is kept as it is. The last two cases sit on the read cap: 64 + 65472 = 65536 bytes pass, while
  // one more byte fails even though the token inside is whole.
  const struct {
    std::string content;
    std::string want;  // empty: "control.token is malformed"
  } cases[] = {
      {kHex64, kHex64},
      {kHex64 + "\r\n", kHex64},
      {" \t" + kHex64 + "\n\n", kHex64},
      {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
       "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"},
      {kHex64.substr(1), ""},
      {kHex64 + "0", ""},
      {"", ""},
      {"\r\n", ""},
      {kHex64.substr(1) + "g", ""},
      {kHex64.substr(0, 32) + " " + kHex64.substr(33), ""},
      {kHex64 + "\n" + kHex64, ""},
      {"\xEF\xBB\xBF" + kHex64, ""},
      {kHex64 + std::string(65536 - 64, ' '), kHex64},
      {kHex64 + std::string(65536 - 63, ' '), ""},  // too large to read
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_FALSE(writeFile(dir.file("control.token"), c.content));
    const Expected<std::string> got = readToken(dir.path());
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.content;
      EXPECT_EQ(got.error().message(), "control.token is malformed")
          << c.content;
    } else {
      ASSERT_TRUE(got.has_value())
          << c.content << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(TokenTest, ReadFailures) {
  // An empty folder fails before any file access. A missing token file keeps the file system's
  // not-exist error, whose message names the file.
  EXPECT_EQ(readToken("").error().message(), "no data folder");
  TempDir dir;
  const Expected<std::string> missing = readToken(dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(errNotExist)) << missing.error().message();
  EXPECT_NE(missing.error().message().find("control.token"), std::string::npos)
      << missing.error().message();
}

TEST(TokenTest, FailedWriteLeavesNothingBehind) {
  EXPECT_EQ(writeToken("", kHex64).message(), "no data folder");

  TempDir dir;
  const std::string missingFolder = dir.file("missing");
  // The temporary file cannot be created in a missing folder, so the error comes before any
  // rename, and nothing appears in the parent.
  EXPECT_TRUE(writeToken(missingFolder, kHex64));
  EXPECT_TRUE(namesIn(dir).empty());

  // A folder in the token's place that is not empty: every rename fails.
  std::filesystem::create_directories(dir.fsPath() / "control.token" / "x");
  const Error error = writeToken(dir.path(), kHex64);
  ASSERT_TRUE(error);
  // The expected error is the last rename's, recognised by the word "rename" in its message.
  EXPECT_NE(error.message().find("rename"), std::string::npos)
      << error.message();
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"control.token"})
      << "the temporary file is removed";
  EXPECT_TRUE(
      std::filesystem::is_directory(dir.fsPath() / "control.token" / "x"));
}

TEST(ConflictNoticeTest, ShownOnceUntilCleared) {
  TempDir dir;
  const std::string marker = dir.file("port-conflict.shown");
  // The first call writes the marker, a time stamp to the second and a line end; later calls see
  // it and return false.
  EXPECT_TRUE(conflictNoticeDue(dir.path()));
  const std::string shownAt = contentOf(marker);
  ASSERT_TRUE(shownAt.ends_with('\n')) << shownAt;
  EXPECT_TRUE(isTimestamp(shownAt.substr(0, shownAt.size() - 1), false))
      << shownAt;
  EXPECT_FALSE(conflictNoticeDue(dir.path()));
  EXPECT_FALSE(conflictNoticeDue(dir.path()));

  clearConflictNotice(dir.path());
  EXPECT_FALSE(pathExists(marker));
  clearConflictNotice(dir.path());  // a missing marker is no failure
  EXPECT_TRUE(conflictNoticeDue(dir.path()));
  EXPECT_FALSE(conflictNoticeDue(dir.path()));
}

TEST(ConflictNoticeTest, AnyMarkerOfAnyAgeKeepsTheNoticeSilent) {
  TempDir dir;
  // A marker of any age silences the notice, and conflictNoticeDue leaves its content as it was.
  ASSERT_FALSE(
      writeFile(dir.file("port-conflict.shown"), "2001-01-01T00:00:00Z\n"));
  EXPECT_FALSE(conflictNoticeDue(dir.path()));
  EXPECT_EQ(contentOf(dir.file("port-conflict.shown")),
            "2001-01-01T00:00:00Z\n");

  TempDir folder;
  // A non-empty folder named like the marker counts too. It cannot be removed, so clearing changes
  // nothing.
  std::filesystem::create_directories(folder.fsPath() / "port-conflict.shown" /
                                      "inside");
  EXPECT_FALSE(conflictNoticeDue(folder.path()));
  clearConflictNotice(folder.path());  // cannot remove a full folder: ignored
  EXPECT_FALSE(conflictNoticeDue(folder.path()));
}

TEST(ConflictNoticeTest, DueEveryTimeWithoutAMarker) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(conflictNoticeDue("")) << i;
  clearConflictNotice("");

  // A marker that cannot be written: the notice stays due.
  TempDir dir;
  const std::string missingFolder = dir.file("missing");
  // The marker cannot be written into a missing folder, so the notice is due each time, and the
  // folder is not created.
  EXPECT_TRUE(conflictNoticeDue(missingFolder));
  EXPECT_TRUE(conflictNoticeDue(missingFolder));
  EXPECT_TRUE(namesIn(dir).empty());
}

// A child writes fresh tokens as fast as it can and is killed at a random
// moment: the token file must always hold a whole token, old or new.
constexpr std::string_view kKilledTokenWriter =
    "TokenChildProcess.DISABLED_WriteUntilStopped";
constexpr int kTokenKillTrials = 20;
// Kills land this long after the child's measured start-up, at most.
constexpr std::chrono::milliseconds kTokenKillWindow{300};

TEST(TokenChildProcess, DISABLED_WriteUntilStopped) {
  const std::string folder = childFolder();
  // The test skips without a folder from the parent, and the DISABLED_ prefix keeps gtest from
  // running it at all unless asked.
  if (folder.empty()) GTEST_SKIP() << "runs only as the child of a test";
  for (int i = 0; !childShouldStop(folder); ++i) {
    const Expected<std::string> token = newToken();
    ASSERT_TRUE(token.has_value()) << token.error().message();
    ASSERT_FALSE(writeToken(folder, *token));
    // The started file is written only after the first token is in place. Its presence tells the
    // parent that this run got as far as writing tokens.
    if (i == 0) {
      ASSERT_FALSE(writeFile(joinPlatformPath(folder, kChildStarted), ""));
    }
  }
}

bool wholeToken(const std::string& text) {
  return text.size() == kTokenLength &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TokenKillTest, AKilledWriterLeavesAWholeToken) {
  TempDir dir;
  const Expected<std::chrono::milliseconds> startTime =
      childStartTime(kKilledTokenWriter, dir.path());
  ASSERT_TRUE(startTime.has_value()) << startTime.error().message();
  const std::string tokenFile = dir.file(kTokenFileName);
  // The test expects a whole token here already, left by the start-up measurement that ran the
  // child in this folder.
  std::string previous = contentOf(tokenFile);
  ASSERT_TRUE(wholeToken(previous)) << previous;
  killMoments moments(*startTime, kTokenKillWindow);
  const std::string started = joinPlatformPath(dir.path(), kChildStarted);
  int replacedTrials = 0;
  for (int trial = 0; moments.anotherTrial(trial, kTokenKillTrials); ++trial) {
    // Removed before each run, so its presence afterwards belongs to this run alone.
    removePath(started);
    const Expected<bool> killed =
        runChildUntilKilled(kKilledTokenWriter, dir.path(), moments.next());
    ASSERT_TRUE(killed.has_value()) << killed.error().message();
    ASSERT_TRUE(*killed) << "the child ended by itself";
    const std::string content = contentOf(tokenFile);
    ASSERT_TRUE(wholeToken(content)) << "trial " << trial << ": " << content;
    const Expected<std::string> read = readToken(dir.path());
    // readToken must agree with the raw content, so a whole file also passes its trimming and form
    // checks.
    EXPECT_EQ(read.value_or(""), content) << "trial " << trial;
    // Counts trials in which at least one new token landed; at least half must, or the kills came
    // too early to test anything.
    if (content != previous) ++replacedTrials;
    previous = content;
    moments.record(pathExists(started));
  }
  EXPECT_GE(replacedTrials, kTokenKillTrials / 2)
      << "too few kills landed while the child was writing tokens";
  ::testing::Test::RecordProperty("replaced_trials", replacedTrials);
}

}  // namespace
