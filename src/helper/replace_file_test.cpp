/*
 * Tests the naming, copying, replacing and cleanup of replace_file. ScriptedSystem records each
 * InstallSystem call as a text line in calls and takes per-operation handlers, so the exact
 * sequence of mkdir, copy, move, pause and remove can be compared. Real-file cases run through
 * realInstallSystem in a TempDir, and cleanup is also checked through LaterSystem, whose clock
 * makes every leftover old enough.
 */
#include "helper/replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "helper/install_system_fake_test.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/temp_dir_test.h"

namespace {

using namespace std::chrono_literals;

// 1295 is 35·36+35, giving "zz"; 1296 is 36², giving "100". UINT64_MAX gives the 13 digits that
// parseBase36 still accepts.
TEST(ReplaceFileTest, AsideNamesUseBase36Nanoseconds) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},   {9, "9"},     {10, "a"},     {35, "z"},
      {36, "10"}, {1295, "zz"}, {1296, "100"}, {UINT64_MAX, "3w5e11264sgsf"},
  };
  for (const auto& c : cases) EXPECT_EQ(base36(c.n), c.text) << c.n;

  // 2024-05-01T00:00:00Z plus 123 ns.
  const std::chrono::system_clock::time_point when{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(1714521600) + std::chrono::nanoseconds(123))};
  const std::string name = asideName("/x/morvane-quillet.exe", when);
  const uint64_t nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          when.time_since_epoch())
          .count();
  EXPECT_EQ(name, "/x/morvane-quillet.exe.old-" + base36(nanoseconds));
  // Guards the length of present-day stamps.
  EXPECT_EQ(base36(nanoseconds).size(), 12u) << "present-day stamps";
}

// The paths that the scripted cases work on, in this platform's spelling.
struct Paths {
  // Taking the parent of a joined path gives a folder in this platform's separator style.
  std::string folder = platformParentPath(joinPlatformPath("/inst", "x"));
  std::string target = joinPlatformPath(folder, "morvane-quillet.exe");
  std::string source = joinPlatformPath("/downloads", "setup.exe");
  // The temporary path the fake's n-th random draw produces.
  std::string temp(int n) const {
    return joinPlatformPath(folder,
                            "morvane-quillet.exe.tmp-" + std::to_string(n));
  }
};

TEST(ReplaceFileTest, CopyToTempDrawsAnotherNameWhenTaken) {
  Paths p;
  ScriptedSystem system;
  // Every name but tmp-3 is taken; the fake's draws count up from 1, so the third copy succeeds.
  system.onCopy = [&](std::string_view,
                      std::string_view target) -> Expected<CopyCount> {
    if (target != p.temp(3)) {
      return Unexpected(Error::wrapping("open: exists", {errExist}));
    }
    return CopyCount{5, 5};
  };
  const Expected<std::string> temp = copyToTemp(system, p.source, p.folder);
  ASSERT_TRUE(temp) << temp.error().message();
  EXPECT_EQ(*temp, p.temp(3));
  // Only the three copies are recorded; random draws do not appear in calls.
  EXPECT_EQ(system.calls.size(), 3u);
}

TEST(ReplaceFileTest, CopyToTempFailures) {
  Paths p;
  {
    ScriptedSystem system;
    // Five of seven bytes copied means the source changed size during the copy.
    system.onCopy = [](std::string_view, std::string_view) {
      return CopyCount{5, 7};
    };
    const Expected<std::string> temp = copyToTemp(system, p.source, p.folder);
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error().message(), "copied 5 of 7 bytes");
    // The first draw names tmp-1, and the short copy must be removed as the last call.
    EXPECT_EQ(system.calls.back(), "remove " + p.temp(1))
        << "the short copy is removed";
  }
  {
    ScriptedSystem system;
    const Error denied = Error::make("open: access denied");
    system.onCopy = [&](std::string_view,
                        std::string_view) -> Expected<CopyCount> {
      return Unexpected(denied);
    };
    const Expected<std::string> temp = copyToTemp(system, p.source, p.folder);
    ASSERT_FALSE(temp);
    EXPECT_TRUE(temp.error().is(denied));
    // An error other than errExist ends the attempts after one copy.
    EXPECT_EQ(system.calls.size(), 1u) << "only a taken name is drawn again";
  }
  {
    ScriptedSystem system;
    const Error noRandom = Error::make("getrandom: failed");
    system.onRandom = [&]() -> Expected<uint32_t> {
      return Unexpected(noRandom);
    };
    const Expected<std::string> temp = copyToTemp(system, p.source, p.folder);
    ASSERT_FALSE(temp);
    EXPECT_TRUE(temp.error().is(noRandom));
    // A failed draw stops before any copy is tried.
    EXPECT_TRUE(system.calls.empty());
  }
  {
    ScriptedSystem system;
    system.onCopy = [](std::string_view,
                       std::string_view) -> Expected<CopyCount> {
      return Unexpected(Error::wrapping("open: exists", {errExist}));
    };
    const Expected<std::string> temp = copyToTemp(system, p.source, p.folder);
    ASSERT_FALSE(temp);
    EXPECT_TRUE(temp.error().is(errExist));
    // Every drawn name taken: all kTempNameAttempts copies are tried and the errExist comes back.
    EXPECT_EQ(system.calls.size(), static_cast<size_t>(kTempNameAttempts));
  }
}

TEST(ReplaceFileTest, RetriesThenMovesTheRunningCopyAside) {
  Paths p;
  // The aside name uses the wall clock the test expects after the three seconds of pauses.
  const std::string aside =
      p.target + ".old-" +
      base36(std::chrono::duration_cast<std::chrono::nanoseconds>(
                 (std::chrono::system_clock::time_point{
                      std::chrono::seconds(1700000000)} +
                  3s)
                     .time_since_epoch())
                 .count());
  const std::string moveIn = "move " + p.temp(1) + " > " + p.target;
  const std::string moveAside = "move " + p.target + " > " + aside;
  const std::string moveBack = "move " + aside + " > " + p.target;
  const std::string removeTemp = "remove " + p.temp(1);
  const Error busy = Error::make("rename: sharing violation");
  const Error asideBusy = Error::make("rename aside: access denied");
  const Error lastBusy = Error::make("rename again: sharing violation");

  const struct {
    const char* name;
    // 13 failing moves use up every timed try; the 14th is the move after the aside rename.
    int failingMoves;  // moves of the copy onto the target that fail
    bool asideFails;   // the move of the target aside fails
    bool ok;
    std::vector<std::string> tail;  // the calls after the timed moves
  } cases[] = {
      {"first move works", 0, false, true, {}},
      {"third move works", 2, false, true, {}},
      {"moved aside", 13, false, true, {moveAside, moveIn}},
      {"aside fails", 13, true, false, {moveAside, removeTemp}},
      {"final move fails",
       14,
       false,
       false,
       {moveAside, moveIn, moveBack, removeTemp}},
  };
  for (const auto& c : cases) {
    ScriptedSystem system;
    int movesIn = 0;
    system.onMove = [&](std::string_view from, std::string_view to) {
      if (from == p.temp(1)) {
        ++movesIn;
        if (movesIn > c.failingMoves) return Error();
        // The move after the aside rename fails with lastBusy, so the returned error can be seen
        // to come from the timed moves.
        return movesIn > 13 ? lastBusy : busy;
      }
      // Only the rename aside can fail this way; moves back and other renames succeed.
      if (to == aside && c.asideFails) return asideBusy;
      return Error();
    };
    const Error error = replaceFile(system, p.source, p.target);
    EXPECT_EQ(!error, c.ok) << c.name << ": " << error.message();
    if (!c.ok) {
      // Even when the final move fails with lastBusy, busy must come back.
      EXPECT_TRUE(error.is(busy))
          << c.name << ": the error of the last timed move, "
          << error.message();
    }

    std::vector<std::string> want = {"mkdir " + p.folder,
                                     "copy " + p.source + " > " + p.temp(1)};
    // Example: 2 failing moves give 3 moves with a pause between each pair; 13 or 14 are capped at
    // the 13 timed tries.
    const int timedMoves = std::min(c.failingMoves + 1, 13);
    for (int i = 0; i < timedMoves; ++i) {
      if (i > 0) want.push_back("pause 250ms");
      want.push_back(moveIn);
    }
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(system.calls, want) << c.name;
  }
}

// A failed folder creation stops after one call; a failed copy stops after mkdir and copy, with no
// move.
TEST(ReplaceFileTest, StopsAtAFailedFolderOrCopy) {
  Paths p;
  {
    ScriptedSystem system;
    const Error denied = Error::make("mkdir: access denied");
    system.onMakeDirectories = [&](std::string_view) { return denied; };
    EXPECT_TRUE(replaceFile(system, p.source, p.target).is(denied));
    EXPECT_EQ(system.calls.size(), 1u);
  }
  {
    ScriptedSystem system;
    const Error missing = Error::make("open: not found");
    system.onCopy = [&](std::string_view,
                        std::string_view) -> Expected<CopyCount> {
      return Unexpected(missing);
    };
    EXPECT_TRUE(replaceFile(system, p.source, p.target).is(missing));
    EXPECT_EQ(system.calls.size(), 2u) << "nothing is moved";
  }
}

// A read failure becomes text, so EXPECT_EQ shows it instead of stopping the test.
std::string readAll(const std::string& path) {
  const Expected<std::string> content = readFile(path);
  return content ? *content : "<" + content.error().message() + ">";
}

// A folder that cannot be listed gives no names; sorting makes the comparison independent of
// listing order.
std::vector<std::string> namesIn(const TempDir& dir, std::string_view sub) {
  std::vector<std::string> names;
  const Expected<std::vector<std::string>> listed = listFolder(dir.file(sub));
  if (listed) names = *listed;
  std::sort(names.begin(), names.end());
  return names;
}

// The first replace creates both nested folders; the second replaces an existing target, where the
// move works at once on this platform.
TEST(ReplaceFileTest, RealFilesInAFreshAndAnExistingFolder) {
  TempDir dir;
  const std::string source = dir.file("new.exe");
  const std::string target =
      joinPlatformPath(dir.file("Programs"), "MORVANE/morvane-quillet.exe");
  ASSERT_FALSE(writeFile(source, std::string(200000, 'n') + "end"));

  // A falsy Error means success.
  ASSERT_FALSE(replaceFile(realInstallSystem(), source, target));
  // A 200003-byte source checks that the whole content is copied.
  EXPECT_EQ(readAll(target), readAll(source));
  EXPECT_EQ(namesIn(dir, "Programs/MORVANE"),
            std::vector<std::string>{"morvane-quillet.exe"});

  // The second replace must leave only the target: the temporary copy was moved in, and no aside
  // copy was made.
  ASSERT_FALSE(writeFile(source, "second"));
  ASSERT_FALSE(replaceFile(realInstallSystem(), source, target));
  EXPECT_EQ(readAll(target), "second");
  EXPECT_EQ(namesIn(dir, "Programs/MORVANE"),
            std::vector<std::string>{"morvane-quillet.exe"})
      << "no temporary or aside copy stays";
}

// A missing source fails at the copy with errNotExist before any move, so the old target and
// folder stay unchanged.
TEST(ReplaceFileTest, RealMissingSourceLeavesNothing) {
  TempDir dir;
  const std::string target = dir.file("morvane-quillet.exe");
  ASSERT_FALSE(writeFile(target, "old"));
  const Error error =
      replaceFile(realInstallSystem(), dir.file("missing.exe"), target);
  EXPECT_TRUE(error.is(errNotExist)) << error.message();
  EXPECT_EQ(readAll(target), "old");
  EXPECT_EQ(namesIn(dir, "."), std::vector<std::string>{"morvane-quillet.exe"});
}

// A file whose size says 0 but which reads as text: the copy sees the
// source change under it.
TEST(ReplaceFileTest, RealSourceThatChangesSize) {
  // procfs reports a size of 0 for this file but reads as text, so the copy sees more bytes than
  // the size said.
  const std::string source = "/proc/self/status";
  if (pathFlavour() != PathFlavour::posix || !pathExists(source)) {
    GTEST_SKIP() << "needs Linux /proc";
  }
  TempDir dir;
  const Expected<std::string> temp =
      copyToTemp(realInstallSystem(), source, dir.path());
  ASSERT_FALSE(temp);
  EXPECT_TRUE(temp.error().message().starts_with("copied "));
  EXPECT_TRUE(temp.error().message().ends_with(" of 0 bytes"))
      << temp.error().message();
  EXPECT_TRUE(namesIn(dir, ".").empty()) << "no temporary file is left";
}

TEST(ReplaceFileTest, CleanupRemovesOnlyLeftovers) {
  TempDir dir;
  // Empty suffixes count too: the name only has to start with one of the two prefixes.
  const std::vector<std::string> leftovers = {
      "morvane-quillet.exe.old-", "morvane-quillet.exe.old-lq3k0x7b2f1c",
      "morvane-quillet.exe.tmp-", "morvane-quillet.exe.tmp-12345"};
  // Each kept name misses a prefix: ".older" and ".tmp" lack the "-", while "other.exe" and the
  // leading "x" fail starts_with.
  const std::vector<std::string> kept = {
      "morvane-quillet.exe", "morvane-quillet.exe.older",
      "morvane-quillet.exe.tmp", "other.exe.old-1",
      "xmorvane-quillet.exe.tmp-1"};
  for (const auto& names : {leftovers, kept}) {
    for (const std::string& name : names) {
      ASSERT_FALSE(writeFile(dir.file(name), name));
    }
  }
  // Seen from later, when every leftover is old enough to go.
  LaterSystem later;
  cleanupInstallFolder(later, dir.file("morvane-quillet.exe"));
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(namesIn(dir, "."), want);

  // A missing folder is no failure.
  cleanupInstallFolder(
      realInstallSystem(),
      joinPlatformPath(dir.file("none"), "morvane-quillet.exe"));
}

// The removal of old-a fails, yet cleanup goes on with old-b and tmp-1.
TEST(ReplaceFileTest, CleanupGoesOnPastFilesInUse) {
  ScriptedSystem system;
  // "a" and "b" parse as 10 and 11 ns after the epoch, long past, so both aside copies are due.
  system.onList = [](std::string_view) {
    return std::vector<std::string>{"morvane-quillet.exe.tmp-1",
                                    "morvane-quillet.exe.old-a",
                                    "morvane-quillet.exe.old-b"};
  };
  system.onRemove = [](std::string_view path) {
    return path.ends_with("old-a") ? Error::make("in use") : Error();
  };
  const std::string folder = platformParentPath(joinPlatformPath("/i", "x"));
  cleanupInstallFolder(system, joinPlatformPath(folder, "morvane-quillet.exe"));
  const std::vector<std::string> want = {
      "list " + folder,
      "remove " + joinPlatformPath(folder, "morvane-quillet.exe.old-a"),
      "remove " + joinPlatformPath(folder, "morvane-quillet.exe.old-b"),
      "remove " + joinPlatformPath(folder, "morvane-quillet.exe.tmp-1")};
  EXPECT_EQ(system.calls, want) << "old copies first, then temporary ones";
}

// A leftover goes only once it is kLeftoverAge old: an installer may still
// be writing a younger temporary copy or about to rename it. Aside copies
// are aged by the time in their name (their file keeps the old program's
// write time), temporary copies by their last write.
TEST(ReplaceFileTest, CleanupRemovesOnlyOldLeftovers) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  ScriptedSystem system;
  // Builds an aside name stamped with when, the way asideName does for a target.
  const auto asideAt = [](std::chrono::system_clock::time_point when) {
    return std::string(kAsideCopyPrefix) +
           base36(static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(
                   when.time_since_epoch())
                   .count()));
  };
  // The fake's fixed wall clock, which names and write times are measured from.
  const auto now = system.wall;
  struct Case {
    std::string name;
    std::chrono::system_clock::duration written;  // before now
    bool removed;
  };
  // tmp-2, at one second under kLeftoverAge, stays; tmp-3, at exactly kLeftoverAge, goes.
  const std::vector<Case> cases = {
      {"morvane-quillet.exe.tmp-1", seconds(1), false},
      {"morvane-quillet.exe.tmp-2", kLeftoverAge - seconds(1), false},
      {"morvane-quillet.exe.tmp-3", kLeftoverAge, true},
      {"morvane-quillet.exe.tmp-4", minutes(90), true},
      // Named a moment ago, written long ago: young.
      {asideAt(now - seconds(30)), minutes(600), false},
      // Named long ago, written a moment ago: old.
      {asideAt(now - kLeftoverAge - seconds(1)), seconds(1), true},
      // A name time still to come, or none: the file's write time counts.
      {asideAt(now + minutes(60)), minutes(90), true},
      {asideAt(now + minutes(61)), seconds(5), false},
      {"morvane-quillet.exe.old-NOT-BASE36", minutes(90), true},
      {"morvane-quillet.exe.old-", seconds(5), false},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  system.onList = [&](std::string_view) { return names; };
  // Write times are found by suffix: each case name ends its path, and the stamps differ.
  system.onModified = [&](std::string_view path)
      -> Expected<std::chrono::system_clock::time_point> {
    for (const Case& c : cases) {
      if (path.ends_with(c.name)) return now - c.written;
    }
    // A path outside the cases has no time, which keeps it.
    return Unexpected(Error::make("no such file"));
  };
  const std::string folder = platformParentPath(joinPlatformPath("/i", "x"));
  cleanupInstallFolder(system, joinPlatformPath(folder, "morvane-quillet.exe"));
  // Each case is judged by whether a remove call for its path was recorded.
  for (const Case& c : cases) {
    const std::string call = "remove " + joinPlatformPath(folder, c.name);
    const bool removed = std::find(system.calls.begin(), system.calls.end(),
                                   call) != system.calls.end();
    EXPECT_EQ(removed, c.removed) << c.name;
  }

  // A leftover whose time cannot be read stays.
  system.calls.clear();
  system.onModified =
      [](std::string_view) -> Expected<std::chrono::system_clock::time_point> {
    return Unexpected(Error::make("stat failed"));
  };
  // A temporary copy whose write time fails to read must stay: the only call is the listing.
  names = {"morvane-quillet.exe.tmp-9"};
  cleanupInstallFolder(system, joinPlatformPath(folder, "morvane-quillet.exe"));
  EXPECT_EQ(system.calls, std::vector<std::string>{"list " + folder});
}

}  // namespace
