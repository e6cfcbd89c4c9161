/*
 * Checks the fileio contract through its public functions, each test in a fresh TempDir. The tests
 * cover limited reads, appends, truncation, the errNotExist and errExist markers, rename and
 * remove, makeDirectories, LockedFile, copying, identity and listing. In one lock test a second
 * thread waits in openLocked while the main thread renames the held file away and writes a fresh
 * one at the path. The waiter must then lock and append to the fresh file, not the renamed one.
 */
#include "platform/fileio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/temp_dir_test.h"

namespace {

// The same contract on both platforms.
TEST(FileIoTest, WriteReadAppendTruncate) {
  TempDir dir;
  const std::string path = dir.file("f.txt");
  ASSERT_FALSE(writeFile(path, "hello"));
  EXPECT_EQ(readFile(path).value_or(""), "hello");
  // The limit of 3 stops the read after the first three bytes of "hello".
  EXPECT_EQ(readFile(path, 3).value_or(""), "hel");
  EXPECT_EQ(fileSize(path).value_or(-1), 5);
  ASSERT_FALSE(appendFile(path, " world\n"));
  EXPECT_EQ(readFile(path).value_or(""), "hello world\n");
  ASSERT_FALSE(writeFile(path, "new"));
  EXPECT_EQ(readFile(path).value_or(""), "new") << "writeFile empties first";
  ASSERT_FALSE(truncateFile(path));
  EXPECT_EQ(fileSize(path).value_or(-1), 0);

  const std::string created = dir.file("appended.txt");
  ASSERT_FALSE(appendFile(created, "a"));
  EXPECT_EQ(readFile(created).value_or(""), "a") << "append creates";
}

TEST(FileIoTest, MissingPaths) {
  TempDir dir;
  const std::string missing = dir.file("missing.txt");
  // Each path-based operation on a missing file must mark its error with errNotExist and name the
  // path. For the rename, the missing source is the path named.
  for (const Error& error :
       {readFile(missing).error(), fileSize(missing).error(),
        truncateFile(missing), removePath(missing),
        renameReplacing(missing, dir.file("x"))}) {
    EXPECT_TRUE(error.is(errNotExist)) << error.message();
    EXPECT_NE(error.message().find(missing), std::string::npos)
        << error.message();
  }
  EXPECT_FALSE(pathExists(missing));
  // appendFile creates a missing file but not its folder, so the open fails with ENOENT.
  const Error inMissingFolder = appendFile(dir.file("no/such.txt"), "x");
  EXPECT_TRUE(inMissingFolder.is(errNotExist)) << inMissingFolder.message();
}

TEST(FileIoTest, CreateNewFileIsExclusive) {
  TempDir dir;
  const std::string path = dir.file("new.tmp");
  ASSERT_FALSE(createNewFile(path, "first"));
  const Error again = createNewFile(path, "second");
  // The open failed with EEXIST, so createNewFile does not unlink, and the first content survives.
  EXPECT_TRUE(again.is(errExist)) << again.message();
  EXPECT_EQ(readFile(path).value_or(""), "first") << "left untouched";
}

TEST(FileIoTest, RenameReplacesAndRemoveTakesFilesAndEmptyFolders) {
  TempDir dir;
  ASSERT_FALSE(writeFile(dir.file("a"), "A"));
  ASSERT_FALSE(writeFile(dir.file("b"), "B"));
  ASSERT_FALSE(renameReplacing(dir.file("a"), dir.file("b")));
  EXPECT_EQ(readFile(dir.file("b")).value_or(""), "A");
  EXPECT_FALSE(pathExists(dir.file("a")));

  ASSERT_FALSE(removePath(dir.file("b")));
  EXPECT_FALSE(pathExists(dir.file("b")));
  std::filesystem::create_directories(dir.fsPath() / "empty");
  EXPECT_FALSE(removePath(dir.file("empty")));
  std::filesystem::create_directories(dir.fsPath() / "full" / "x");
  // A folder with entries cannot be removed: the call returns an error and the folder stays.
  EXPECT_TRUE(removePath(dir.file("full")));
  EXPECT_TRUE(pathExists(dir.file("full")));
}

TEST(FileIoTest, MakeDirectories) {
  TempDir dir;
  const std::string deep = dir.file("a/b/c");
  ASSERT_FALSE(makeDirectories(deep)) << "creates the missing parents";
  EXPECT_TRUE(std::filesystem::is_directory(dir.fsPath() / "a" / "b" / "c"));
  EXPECT_FALSE(makeDirectories(deep)) << "an existing folder is fine";

  ASSERT_FALSE(writeFile(dir.file("file"), "x"));
  // A plain file at the path fails the final stat check as ENOTDIR; below a file, mkdir itself
  // fails.
  EXPECT_TRUE(makeDirectories(dir.file("file")));
  EXPECT_TRUE(makeDirectories(dir.file("file/below")));
}

TEST(LockedFileTest, SizeAppendTruncateAndIdentity) {
  TempDir dir;
  const std::string path = dir.file("locked.log");
  Expected<LockedFile> file = openLocked(path);
  ASSERT_TRUE(file) << file.error().message();
  // openLocked creates the missing file, so its size starts at 0.
  EXPECT_EQ(file->size().value_or(-1), 0) << "a missing file is created";
  ASSERT_FALSE(file->append("first\n"));
  ASSERT_FALSE(file->append("second\n"));
  // "first\n" is 6 bytes and "second\n" is 7, giving 13.
  EXPECT_EQ(file->size().value_or(-1), 13);
  EXPECT_EQ(readFile(path).value_or(""), "first\nsecond\n");
  EXPECT_TRUE(file->isAt(path));

  const std::string moved = dir.file("locked.log.1");
  ASSERT_FALSE(renameReplacing(path, moved));
  EXPECT_FALSE(file->isAt(path)) << "renamed away";
  ASSERT_FALSE(writeFile(path, "other"));
  EXPECT_FALSE(file->isAt(path)) << "another file now has the name";

  // truncate and append act through the held descriptor, so they change locked.log.1 and leave
  // "other" at the path.
  ASSERT_FALSE(file->truncate());
  ASSERT_FALSE(file->append("again\n"));
  EXPECT_FALSE(file->close());
  EXPECT_EQ(readFile(moved).value_or(""), "again\n");
  EXPECT_EQ(readFile(path).value_or(""), "other");
}

TEST(LockedFileTest, AWaiterWhoseFileWasRenamedAwayLocksTheNewOne) {
  TempDir dir;
  const std::string path = dir.file("locked.log");
  Expected<LockedFile> held = openLocked(path);
  ASSERT_TRUE(held) << held.error().message();

  // waiterLocked records that openLocked has returned; waiterSaw records the size the waiter saw
  // just after locking.
  std::atomic<bool> waiterLocked{false};
  Expected<int64_t> waiterSaw = Unexpected(Error::make("not run"));
  std::thread waiter([&] {
    Expected<LockedFile> file = openLocked(path);
    waiterLocked = true;
    if (!file) {
      waiterSaw = Unexpected(file.error());
      return;
    }
    waiterSaw = file->size();
    file->append("waiter\n");
  });
  // Time for the waiter to open the held file and wait for its lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(waiterLocked) << "the lock was not held";
  ASSERT_FALSE(renameReplacing(path, dir.file("locked.log.1")));
  ASSERT_FALSE(writeFile(path, "fresh\n"));
  // Releasing the lock lets the waiter's flock return. isAt then finds a different file at the
  // path, so openLocked locks the fresh file, whose size is the 6 bytes of "fresh\n".
  EXPECT_FALSE(held->close());
  waiter.join();

  EXPECT_EQ(waiterSaw.value_or(-1), 6) << "the waiter locked the fresh file";
  EXPECT_EQ(readFile(path).value_or(""), "fresh\nwaiter\n");
  // The renamed file stays empty, which shows the waiter wrote nothing into it.
  EXPECT_EQ(readFile(dir.file("locked.log.1")).value_or("?"), "");
}

}  // namespace

namespace {

TEST(FileIoTest, CopyIntoNewFile) {
  TempDir dir;
  const std::string source = dir.file("source.exe");
  // 300003 bytes fill several 64 KiB read buffers, so copyAll loops five times with data before
  // reading 0.
  const std::string content = std::string(300000, 's') + "end";
  ASSERT_FALSE(writeFile(source, content));

  const std::string copy = dir.file("copy.exe");
  const Expected<CopyCount> count = copyIntoNewFile(source, copy);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(count->copied, static_cast<int64_t>(content.size()));
  EXPECT_EQ(count->sourceSize, static_cast<int64_t>(content.size()));
  EXPECT_EQ(readFile(copy).value_or(""), content);

  // With the target now present, the next copy must fail with errExist and leave "kept" in place.
  ASSERT_FALSE(writeFile(copy, "kept"));
  const Expected<CopyCount> taken = copyIntoNewFile(source, copy);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().is(errExist)) << taken.error().message();
  EXPECT_EQ(readFile(copy).value_or(""), "kept") << "an existing file stays";

  const std::string never = dir.file("never.exe");
  // The missing source fails at its open, before the target is created, so never.exe must not
  // appear.
  const Expected<CopyCount> missing =
      copyIntoNewFile(dir.file("missing.exe"), never);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errNotExist)) << missing.error().message();
  EXPECT_FALSE(pathExists(never));
}

TEST(FileIoTest, IdentityAndListing) {
  TempDir dir;
  ASSERT_FALSE(writeFile(dir.file("a"), "x"));
  ASSERT_FALSE(writeFile(dir.file("b"), "x"));
  ASSERT_FALSE(makeDirectories(dir.file("sub")));
  const Expected<FileIdentity> a = fileIdentity(dir.file("a"));
  ASSERT_TRUE(a) << a.error().message();
  // "sub/../a" resolves to the same file as "a", so the identities are equal.
  EXPECT_EQ(fileIdentity(dir.file("sub/../a")).value_or(FileIdentity{}), *a);
  // value_or(*a) makes a failed lookup fail the check as well.
  EXPECT_NE(fileIdentity(dir.file("b")).value_or(*a), *a);
  EXPECT_TRUE(fileIdentity(dir.file("sub"))) << "folders have one too";
  EXPECT_TRUE(fileIdentity(dir.file("missing")).error().is(errNotExist));

  Expected<std::vector<std::string>> names = listFolder(dir.path());
  ASSERT_TRUE(names) << names.error().message();
  // listFolder promises no order, so the names are sorted before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "sub"}));
  // An empty folder gives an empty list; value_or({"?"}) makes a failed listing show up as a
  // mismatch.
  EXPECT_EQ(listFolder(dir.file("sub")).value_or(std::vector<std::string>{"?"}),
            std::vector<std::string>{});
  EXPECT_TRUE(listFolder(dir.file("missing")).error().is(errNotExist));
}

}  // namespace
