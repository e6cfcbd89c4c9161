/*
 * Tests windowsOps in two layers. ScriptedSystem tests give the system calls scripted answers,
 * then check the arguments each operation passes and how it judges the results. The
 * InstallOpsRealTest cases run a child test program copied into temporary folders, exercising real
 * process starts, file identities and file replacement. Environment variables set through
 * ScopedEnvironment steer the child's behaviour and the folders that installPath and the Run key
 * resolve to. AutostartTest works on the real Run value and clears it before and after each test.
 */
#include "helper/install_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/text.h"
#include "data/datadir.h"
#include "helper/install_system_fake_test.h"
#include "helper/replace_file.h"
#include "helper/run_key.h"
#include "platform/environment_test.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/temp_dir_test.h"
#include "platform/win32.h"
#include "platform/win32_error.h"

namespace {

using namespace std::chrono_literals;

TEST(InstallOpsTest, AutostartCommandQuotesThePathUnchanged) {
  const struct {
    const char* path;
    const char* command;
  } cases[] = {
      {"C:\\Users\\demo\\AppData\\Local\\Programs\\MORVANE\\morvane-quillet."
       "exe",
       "\"C:\\Users\\demo\\AppData\\Local\\Programs\\MORVANE\\morvane-quillet."
       "exe\" --background"},
      {"C:\\Users\\A B\\x.exe", "\"C:\\Users\\A B\\x.exe\" --background"},
      {"C:\\odd\\\"q\\", "\"C:\\odd\\\"q\\\" --background"},
      {"/home/demo/q", "\"/home/demo/q\" --background"},
      {"", "\"\" --background"},
  };
  // Each path appears between double quotes exactly as given: an embedded quote and a trailing
  // backslash stay unescaped, and an empty path gives "" --background.
  for (const auto& c : cases) EXPECT_EQ(autostartCommand(c.path), c.command);
}

TEST(InstallOpsTest, InstalledVersionJudgesTheTrimmedOutput) {
  // 130 characters is longer than the 120 the quoted error keeps before the ellipsis.
  const std::string longOutput(130, 'x');
  const struct {
    std::string output;
    std::string want;  // the version, when error is empty
    std::string error;
  } cases[] = {
      {"1.1.4\n", "1.1.4", ""},
      {"v1.1.4\r\n", "v1.1.4", ""},
      {"  1.2.0-rc.1+build.7 \n", "1.2.0-rc.1+build.7", ""},
      {"", "", "unexpected --version output \"\""},
      {" \n", "", "unexpected --version output \"\""},
      {"morvane-quillet 1.1.4\n", "",
       "unexpected --version output \"morvane-quillet 1.1.4\""},
      {"V1.1.4", "", "unexpected --version output \"V1.1.4\""},
      {"1.1\n", "", "unexpected --version output \"1.1\""},
      {"say \"1.1.4\"\tnow", "",
       "unexpected --version output \"say \\\"1.1.4\\\"\\tnow\""},
      {longOutput + "\n", "",
       "unexpected --version output \"" + std::string(120, 'x') + "…\""},
  };
  // A lower-case v and pre-release or build suffixes pass. An upper-case V, a two-part version,
  // extra words or empty output fail, and the error quotes the trimmed text with quotes and tab
  // escaped.
  for (const auto& c : cases) {
    ScriptedSystem system;
    // The scripted run checks that InstalledVersion passes the path, the single "--version"
    // argument and the 10 second limit, then answers with exit 0 and the case's output.
    system.onRunProgram = [&](const std::string& program,
                              const std::vector<std::string>& arguments,
                              std::chrono::milliseconds limit) {
      EXPECT_EQ(program, "/opt/q/morvane-quillet.exe");
      EXPECT_EQ(arguments, std::vector<std::string>{"--version"});
      EXPECT_EQ(limit, 10s);
      return ProgramRun{0, c.output};
    };
    windowsOps ops(system);
    const Expected<std::string> got =
        ops.InstalledVersion("/opt/q/morvane-quillet.exe");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.output << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.output;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(InstallOpsTest, InstalledVersionFailures) {
  {
    ScriptedSystem system;
    const Error missing = Error::wrapping("stat x: not found", {errNotExist});
    // The lookup fails with errNotExist; the call list proves runProgram was never reached.
    system.onLookUp = [&](std::string_view) { return missing; };
    const Expected<std::string> got = windowsOps(system).InstalledVersion("x");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(missing));
    EXPECT_EQ(system.calls, std::vector<std::string>{"lookup x"})
        << "nothing is run without a file";
  }
  {
    ScriptedSystem system;
    // The run error is passed on so that is(killed) still holds.
    const Error killed = Error::make("x did not finish within 10s");
    system.onRunProgram =
        [&](const std::string&, const std::vector<std::string>&,
            std::chrono::milliseconds) -> Expected<ProgramRun> {
      return Unexpected(killed);
    };
    const Expected<std::string> got = windowsOps(system).InstalledVersion("x");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(killed));
  }
  {
    ScriptedSystem system;
    system.onRunProgram = [](const std::string&,
                             const std::vector<std::string>&,
                             std::chrono::milliseconds) {
      // The output is a valid version, but exit status 3 rejects it.
      return ProgramRun{3, "1.1.4\n"};
    };
    const Expected<std::string> got = windowsOps(system).InstalledVersion("x");
    ASSERT_FALSE(got) << "a failing run's output does not count";
    EXPECT_EQ(got.error().message(), "x --version: exit status 3");
  }
}

TEST(InstallOpsTest, SameFileComparesIdentities) {
  ScriptedSystem system;
  system.onFileIdentity = [](std::string_view path) -> Expected<FileIdentity> {
    // "a" and "A" share identity {7, 42}. A difference in either field means another file, and a
    // failed lookup on either side gives false, even for the same missing path twice.
    if (path == "a" || path == "A") return FileIdentity{7, 42};
    if (path == "other volume") return FileIdentity{8, 42};
    if (path == "other file") return FileIdentity{7, 43};
    return Unexpected(Error::make("not found"));
  };
  windowsOps ops(system);
  EXPECT_TRUE(ops.SameFile("a", "A"));
  EXPECT_FALSE(ops.SameFile("a", "other volume"));
  EXPECT_FALSE(ops.SameFile("a", "other file"));
  EXPECT_FALSE(ops.SameFile("a", "missing"));
  EXPECT_FALSE(ops.SameFile("missing", "a"));
  EXPECT_FALSE(ops.SameFile("missing", "missing"));
}

TEST(InstallOpsTest, SelfPathIsCleaned) {
  ScriptedSystem system;
  const bool windows = pathFlavour() == PathFlavour::windows;
  system.onExecutablePath = [&]() -> Expected<std::string> {
    // With Windows paths "C:\A\.\b\..\\q.exe" cleans to "C:\A\q.exe"; elsewhere "/a/./b/..//q"
    // becomes "/a/q".
    return std::string(windows ? "C:\\A\\.\\b\\..\\\\q.exe" : "/a/./b/..//q");
  };
  EXPECT_EQ(windowsOps(system).SelfPath().value_or("?"),
            windows ? "C:\\A\\q.exe" : "/a/q");

  const Error failed = Error::make("GetModuleFileNameW failed");
  // A failing executablePath reaches the caller as the same error.
  system.onExecutablePath = [&]() -> Expected<std::string> {
    return Unexpected(failed);
  };
  const Expected<std::string> got = windowsOps(system).SelfPath();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(failed));
}

TEST(InstallOpsTest, StartBackgroundInTheProgramsFolder) {
  ScriptedSystem system;
  const std::string program =
      joinPlatformPath(joinPlatformPath("/u", "A B"), "morvane-quillet.exe");
  system.onStartDetached = [&](const std::string& path,
                               const std::vector<std::string>& arguments,
                               const std::string& folder) {
    EXPECT_EQ(path, program);
    EXPECT_EQ(arguments, std::vector<std::string>{"--background"});
    EXPECT_EQ(folder, joinPlatformPath("/u", "A B"));
    // The error comes back unchanged, and the single recorded call shows there is no retry.
    return Error::make("start failed");
  };
  EXPECT_EQ(windowsOps(system).StartBackground(program).message(),
            "start failed");
  EXPECT_EQ(system.calls.size(), 1u);
}

TEST(InstallOpsTest, ShowIsTheMessageBox) {
  std::vector<std::pair<std::u16string, win32::Word>> boxes;
  // While alive, the fake replaces MessageBoxW; a[1] is the text pointer, a[3] the style, and
  // returning 1 acts as the user closing the box.
  win32::FakeProcedure box(
      win32::procedures().MessageBoxW, [&](win32::Arguments a) {
        boxes.emplace_back(reinterpret_cast<const char16_t*>(a[1]), a[3]);
        return win32::CallResult{1, 0};
      });
  windowsOps ops;
  ops.Show(messageError, "failed");
  ops.Show(messageInfo, msgInstalled.text());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].first, u"failed");
  EXPECT_EQ(boxes[0].second, kBoxStyleError);
  // The message text arrives converted to UTF-16.
  EXPECT_EQ(boxes[1].first, utf8ToUtf16(msgInstalled.text()));
  EXPECT_EQ(boxes[1].second, kBoxStyleInfo);
}

TEST(InstallOpsTest, InstallPathIsTheDataFoldersRule) {
  TempDir dir;
  ScopedEnvironment environment;
  // LOCALAPPDATA moves the install path into the temporary folder.
  environment.set("LOCALAPPDATA", dir.path());
  EXPECT_EQ(
      windowsOps().InstallPath().value_or("?"),
      joinPlatformPath(dir.path(), "Programs/MORVANE/morvane-quillet.exe"));
  EXPECT_EQ(windowsOps().InstallPath().value_or("?"),
            installPath().value_or("!"));
}

// The Run key of this build's registry, through a home folder of the test's
// own on Linux; the real value name, in the test prefix on Wine.
class AutostartTest : public ::testing::Test {
 protected:
  // USERPROFILE is set before the first deletion, so even that deletion acts on the Run key this
  // test uses.
  AutostartTest() {
    environment_.set("USERPROFILE", home_.path());
    deleteRunValue(kAutostartValueName);
  }
  // The destructor body runs before the members are destroyed, so the value is removed while
  // environment_ still points at the test home.
  ~AutostartTest() override { deleteRunValue(kAutostartValueName); }

  TempDir home_;
  ScopedEnvironment environment_;
  windowsOps ops_;
};

TEST_F(AutostartTest, SetReadBackAndRemove) {
  const std::string first = autostartCommand("C:\\Users\\A B\\q.exe");
  ASSERT_FALSE(ops_.SetAutostart(first));
  EXPECT_EQ(runValue(kAutostartValueName).value_or("?"), first);
  // A 600-character path makes the second command much longer than the first.
  const std::string second = autostartCommand(std::string(600, 'p'));
  ASSERT_FALSE(ops_.SetAutostart(second)) << "an existing value is replaced";
  EXPECT_EQ(runValue(kAutostartValueName).value_or("?"), second);

  EXPECT_FALSE(ops_.RemoveAutostart());
  // After removal the read reports file not found; errnoOf extracts the system code.
  EXPECT_EQ(errnoOf(runValue(kAutostartValueName).error()),
            win32::kErrorFileNotFound);
  EXPECT_FALSE(ops_.RemoveAutostart()) << "removing twice is harmless";
}

TEST_F(AutostartTest, ProvesTheValueWasKept) {
  win32::Procedure& query = win32::procedures().RegQueryValueExW;
  {
    // Only the read-back is faked. It writes "something else" into the data buffer a[4], REG_SZ
    // into the type a[3], and the byte size into a[5]: 14 UTF-16 units times 2 gives 28.
    win32::FakeProcedure changed(query, [](win32::Arguments a) {
      const std::u16string other = u"something else";
      std::copy(other.begin(), other.end(), reinterpret_cast<char16_t*>(a[4]));
      *reinterpret_cast<win32::DWORD*>(a[3]) = win32::kRegSz;
      *reinterpret_cast<win32::DWORD*>(a[5]) = other.size() * 2;
      return win32::CallResult{0, 0};
    });
    EXPECT_EQ(ops_.SetAutostart("\"q\" --background").message(),
              "the Run value did not keep the command");
  }
  {
    // Access denied, code 5, on the read-back: the message gets a prefix and the system code is
    // kept.
    win32::FakeProcedure failing(query, [](win32::Arguments) {
      return win32::CallResult{win32::kErrorAccessDenied, 0};
    });
    const Error error = ops_.SetAutostart("\"q\" --background");
    EXPECT_EQ(error.message(),
              "reading the Run value back: " + systemMessage(5));
    EXPECT_EQ(errnoOf(error), 5u);
  }
  {
    // When the write itself fails, no read-back follows and the error names RegSetValueExW.
    win32::FakeProcedure failing(
        win32::procedures().RegSetValueExW, [](win32::Arguments) {
          return win32::CallResult{win32::kErrorAccessDenied, 0};
        });
    EXPECT_EQ(ops_.SetAutostart("\"q\" --background").message(),
              "RegSetValueExW: " + systemMessage(5));
  }
}

// The test child program (tests/child), built beside the unit tests.
std::string testChild() {
  // A failed lookup is recorded, but the test goes on with an empty parent folder.
  const Expected<std::string> self = executablePath();
  EXPECT_TRUE(self) << self.error().message();
  const bool windows = pathFlavour() == PathFlavour::windows;
  return joinPlatformPath(
      platformParentPath(self.value_or("")),
      windows ? "quillet_test_child.exe" : "quillet_test_child");
}

// A copy of the test child in dir under name, runnable.
std::string childCopy(const std::string& dir, std::string_view name) {
  const std::string path = joinPlatformPath(dir, name);
  // A failed copy is recorded, but the path is still returned, so later steps fail on it.
  const Expected<CopyCount> copied = copyIntoNewFile(testChild(), path);
  EXPECT_TRUE(copied) << copied.error().message();
  return path;
}

bool waitForFile(const std::string& path) {
  // Polls every 20 ms and gives up after 20 s.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!pathExists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(InstallOpsRealTest, InstalledVersionRunsTheCopy) {
  TempDir dir;
  const std::string installed = childCopy(dir.path(), "morvane-quillet.exe");
  const struct {
    const char* output;
    const char* exit;
    std::string want;  // the version, or the start of the error
    bool ok;
  } cases[] = {
      {"1.1.4\n", "0", "1.1.4", true},
      {"v1.2.3\r\n", "0", "v1.2.3", true},
      {"\n", "0", "unexpected --version output \"\"", false},
      {"1.1.4\n", "3", installed + " --version: exit status 3", false},
  };
  for (const auto& c : cases) {
    // QUILLET_CHILD_OUTPUT sets what the child prints for --version, and QUILLET_CHILD_EXIT sets
    // its exit status; each case gets its own ScopedEnvironment.
    ScopedEnvironment environment;
    environment.set("QUILLET_CHILD_OUTPUT", c.output);
    environment.set("QUILLET_CHILD_EXIT", c.exit);
    const Expected<std::string> got = windowsOps().InstalledVersion(installed);
    EXPECT_EQ(got.has_value(), c.ok) << c.output;
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
  }

  // A missing file fails at the lookup with errNotExist.
  const Expected<std::string> missing =
      windowsOps().InstalledVersion(dir.file("none.exe"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errNotExist)) << missing.error().message();
}

TEST(InstallOpsRealTest, RunProgramCapturesOnlyStandardOutput) {
  const Expected<ProgramRun> run =
      runProgram(testChild(),
                 {"args", "plain", "a b", "", "say \"hi\"", "C:\\my dir\\",
                  "tab\there", "back\\\\slash"},
                 20s);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exitStatus, 0);
  std::string output = run->output;
  // Carriage returns are dropped so Windows line ends compare equal.
  std::erase(output, '\r');
  EXPECT_EQ(output,
            "5:plain\n3:a b\n0:\n8:say \"hi\"\n10:C:\\my dir\\\n8:tab\there\n"
            "11:back\\\\slash\n");

  ScopedEnvironment environment;
  environment.set("QUILLET_CHILD_OUTPUT", "1.1.4");
  const Expected<ProgramRun> version =
      runProgram(testChild(), {"--version"}, 20s);
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->output, "1.1.4") << "standard error is not captured";
}

TEST(InstallOpsRealTest, RunProgramKillsARunAtItsLimit) {
  ScopedEnvironment environment;
  // The child would sleep 60 s; with a 300 ms limit it is killed, and the error names the program
  // and the limit.
  environment.set("QUILLET_CHILD_SLEEP_MS", "60000");
  const Expected<ProgramRun> run =
      runProgram(testChild(), {"--version"}, 300ms);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(),
            testChild() + " did not finish within 300ms");
}

TEST(InstallOpsRealTest, StartFailuresNameTheProgram) {
  TempDir dir;
  const std::string missing = dir.file("missing.exe");
  // runProgram and startDetached both start their errors with "start <path>: ".
  const Expected<ProgramRun> run = runProgram(missing, {"--version"}, 5s);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().message().starts_with("start " + missing + ": "))
      << run.error().message();
  const Error started = windowsOps().StartBackground(missing);
  EXPECT_TRUE(started.message().starts_with("start " + missing + ": "))
      << started.message();
}

TEST(InstallOpsRealTest, StartBackgroundRunsDetachedInItsFolder) {
  TempDir dir;
  const std::string folder = dir.file("Programs");
  ASSERT_FALSE(makeDirectories(folder));
  const std::string installed = childCopy(folder, "morvane-quillet.exe");
  const std::string record = dir.file("record.txt");
  ScopedEnvironment environment;
  // The child writes its working folder on the first line of this file and its arguments on the
  // lines after it.
  environment.set("QUILLET_CHILD_RECORD", record);

  ASSERT_FALSE(windowsOps().StartBackground(installed));
  // A background start returns before the child has run, so the test waits for the record.
  ASSERT_TRUE(waitForFile(record)) << "the started copy never ran";
  std::string content = readFile(record).value_or("");
  std::erase(content, '\r');
  const size_t end = content.find('\n');
  ASSERT_NE(end, std::string::npos) << content;
  EXPECT_EQ(content.substr(end + 1), "--background\n");
  // The working folder is compared by file identity rather than by text, since its spelling may
  // differ.
  const Expected<FileIdentity> workingFolder =
      fileIdentity(content.substr(0, end));
  ASSERT_TRUE(workingFolder) << content;
  EXPECT_EQ(*workingFolder, fileIdentity(folder).value_or(FileIdentity{}))
      << "runs in the folder of the program: " << content;
}

TEST(InstallOpsRealTest, SameFileLooksThroughSpellings) {
  TempDir dir;
  ASSERT_FALSE(makeDirectories(dir.file("sub")));
  const std::string file = dir.file("q.exe");
  ASSERT_FALSE(writeFile(file, "same"));
  // The twin has the same content, which shows that equal content is not equal identity.
  ASSERT_FALSE(writeFile(dir.file("twin.exe"), "same"));
  windowsOps ops;
  const bool windows = pathFlavour() == PathFlavour::windows;
  const std::string sep = windows ? "\\" : "/";
  EXPECT_TRUE(ops.SameFile(file, file));
  EXPECT_TRUE(ops.SameFile(file, dir.path() + sep + "." + sep + "q.exe"));
  EXPECT_TRUE(ops.SameFile(
      file, dir.path() + sep + "sub" + sep + ".." + sep + "q.exe"));
  if (windows) {
    EXPECT_TRUE(ops.SameFile(file, dir.file("Q.EXE")));
  }
  EXPECT_FALSE(ops.SameFile(file, dir.file("twin.exe")));
  EXPECT_FALSE(ops.SameFile(file, dir.file("missing.exe")));
  EXPECT_FALSE(ops.SameFile(dir.file("missing.exe"), dir.file("missing.exe")));

  std::error_code error;
  // The filesystem may refuse hard links, so this case is checked only when the link was made.
  std::filesystem::create_hard_link(dir.fsPath() / "q.exe",
                                    dir.fsPath() / "link.exe", error);
  if (!error) {
    EXPECT_TRUE(ops.SameFile(file, dir.file("link.exe")));
  }
}

TEST(InstallOpsRealTest, SelfPathIsThisProgram) {
  windowsOps ops;
  const Expected<std::string> self = ops.SelfPath();
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_TRUE(isAbsolutePlatformPath(*self)) << *self;
  // Joining onto an empty path leaves an already clean path unchanged.
  EXPECT_EQ(*self, joinPlatformPath("", *self)) << "clean";
  EXPECT_TRUE(ops.SameFile(*self, executablePath().value_or("")));
}

// A copy that runs from the target while it is replaced: Windows refuses
// to replace the file of a running program, so it is moved aside; Linux
// replaces it at once.
TEST(InstallOpsRealTest, ReplaceFileBesideARunningCopy) {
  TempDir dir;
  const std::string target = childCopy(dir.path(), "morvane-quillet.exe");
  const std::string release = dir.file("release");
  // In "wait-for" mode the child keeps running until the release file appears or 30000 ms pass.
  ASSERT_FALSE(
      startDetached(target, {"wait-for", release, "30000"}, dir.path()));
  std::this_thread::sleep_for(500ms);  // let it map its file
  const std::string source = dir.file("new.exe");
  ASSERT_FALSE(writeFile(source, "the new copy"));

  windowsOps ops;
  const Error replaced = ops.ReplaceFile(source, target);
  EXPECT_FALSE(replaced) << replaced.message();
  EXPECT_EQ(readFile(target).value_or("?"), "the new copy");
  std::vector<std::string> names =
      listFolder(dir.path()).value_or(std::vector<std::string>{});
  const auto aside = std::find_if(names.begin(), names.end(), [](auto& n) {
    return n.starts_with(kAsideCopyPrefix);
  });
  if (pathFlavour() == PathFlavour::posix) {
    EXPECT_EQ(aside, names.end()) << "Linux replaces a running file";
  } else {
    ASSERT_NE(aside, names.end()) << "the running copy was moved aside";
  }

  // The old copy ends; a later start removes what it left.
  ASSERT_FALSE(writeFile(release, ""));
  ScopedEnvironment environment;
  // LOCALAPPDATA moves installPath into the temporary folder, so the cleanup works on files the
  // test made.
  environment.set("LOCALAPPDATA", dir.path());
  const std::string installed = installPath().value_or("?");
  ASSERT_FALSE(makeDirectories(platformParentPath(installed)));
  ASSERT_FALSE(writeFile(installed + ".old-abc", "old"));
  ASSERT_FALSE(writeFile(installed + ".tmp-1", "tmp"));
  ASSERT_FALSE(writeFile(installed + ".tmp-2", "an installer writes this"));
  // The first temporary copy was left by a crash long ago.
  std::error_code error;
  // tmp-1 is dated kLeftoverAge plus one minute into the past, so the cleanup counts it old. tmp-2
  // keeps a fresh time and must survive.
  std::filesystem::last_write_time(
      std::filesystem::u8path(installed + ".tmp-1"),
      std::filesystem::file_time_type::clock::now() - kLeftoverAge -
          std::chrono::minutes(1),
      error);
  ASSERT_FALSE(error) << error.message();
  cleanupInstallDir();
  // Only the young temporary copy remains: the .old file and the old temporary copy are gone.
  EXPECT_EQ(listFolder(platformParentPath(installed))
                .value_or(std::vector<std::string>{"?"}),
            std::vector<std::string>{"morvane-quillet.exe.tmp-2"});
  if (aside != names.end()) {
    // Wait until the released child has ended and its file can go.
    const std::string old = dir.file(*aside);
    LaterSystem later;  // the aside copy is young by its name
    // The aside file can go only once the released child has exited, so the cleanup is retried up
    // to 100 times, 100 ms apart. The target lies directly in dir, so its folder is the one
    // cleaned.
    for (int i = 0; i < 100 && pathExists(old); ++i) {
      cleanupInstallFolder(later, target);
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(pathExists(old)) << "removed once the old copy has ended";
  }
}

}  // namespace
