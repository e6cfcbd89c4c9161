// Tests that need a second process run this test program again as a child
// that runs one disabled test, named by the parent, in a folder of the
// parent's test. The child finds the folder with childFolder(); run as an
// ordinary test (no folder given) such a child test skips.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/platform.h"

inline constexpr std::string_view kChildFolderArgument =
    "--quillet-child-folder=";

// The folder a parent gave this process; empty when it is not a child.
inline std::string childFolder() {
  for (const std::string& argument : ::testing::internal::GetArgvs()) {
    if (argument.starts_with(kChildFolderArgument)) {
      return argument.substr(kChildFolderArgument.size());
    }
  }
  return std::string();
}

// The arguments that make this program a child running test in folder.
inline std::vector<std::string> childArguments(std::string_view test,
                                               const std::string& folder) {
  return {"--gtest_also_run_disabled_tests",
          "--gtest_filter=" + std::string(test),
          std::string(kChildFolderArgument) + folder};
}

// The same as one command line, for std::system.
inline std::string childCommand(std::string_view test,
                                const std::string& folder) {
  const std::string self = ::testing::internal::GetArgvs().front();
  EXPECT_EQ(self.find_first_of(" \""), std::string::npos)
      << "the command needs a path without spaces: " << self;
  EXPECT_EQ(folder.find_first_of(" \""), std::string::npos) << folder;
  std::string command = self;
  for (const std::string& argument : childArguments(test, folder)) {
    command += " " + argument;
  }
  return command;
}

// Waits until the file exists, spinning rather than sleeping so that two
// processes act as close together as they can; false after the limit.
inline bool spinUntilExists(const std::string& path,
                            std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pathExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A child that works in a loop follows this protocol: once its first round
// of work is done it creates "started" in its folder, and it ends when
// "stop" appears there.
inline constexpr std::string_view kChildStarted = "started";
inline constexpr std::string_view kChildStop = "stop";

inline bool childShouldStop(const std::string& folder) {
  return pathExists(joinPlatformPath(folder, kChildStop));
}

// Runs the child test in folder and kills it hard (SIGKILL on Linux,
// TerminateProcess on Windows) once `after` has passed since its start.
// True when it was killed, false when it ended by itself first.
inline Expected<bool> runChildUntilKilled(std::string_view test,
                                          const std::string& folder,
                                          std::chrono::milliseconds after) {
  const Expected<std::string> self = executablePath();
  if (!self) return Unexpected(self.error());
  const Expected<ProgramRun> run =
      runProgram(*self, childArguments(test, folder), after);
  if (run) return false;
  if (run.error().message().find(" did not finish within ") !=
      std::string::npos) {
    return true;
  }
  return Unexpected(run.error());
}

// How long a child of this test takes from its start until it has done its
// first round of work; it is then asked to stop. Fails when it never starts.
inline Expected<std::chrono::milliseconds> childStartTime(
    std::string_view test, const std::string& folder) {
  using Clock = std::chrono::steady_clock;
  const Expected<std::string> self = executablePath();
  if (!self) return Unexpected(self.error());
  Expected<ProgramRun> run = Unexpected(Error::make("not run"));
  const auto start = Clock::now();
  std::thread child([&] {
    run = runProgram(*self, childArguments(test, folder),
                     std::chrono::seconds(120));
  });
  const bool started = spinUntilExists(joinPlatformPath(folder, kChildStarted),
                                       std::chrono::seconds(60));
  const auto took = Clock::now() - start;
  const Error stopped = createNewFile(joinPlatformPath(folder, kChildStop), "");
  child.join();
  if (!started) return Unexpected(Error::make("the child never started"));
  if (stopped) return Unexpected(stopped);
  if (!run) return Unexpected(run.error());
  if (run->exitStatus != 0) {
    return Unexpected(Error::make("the child failed with exit status " +
                                  std::to_string(run->exitStatus)));
  }
  removePath(joinPlatformPath(folder, kChildStarted));
  removePath(joinPlatformPath(folder, kChildStop));
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

// The moments at which to kill children that took startTime to start when
// measured: each a random moment within window after that. A kill that came
// before the child had started moves the later ones on by window, since a
// busy machine starts children more slowly than the measurement found.
class killMoments {
 public:
  killMoments(std::chrono::milliseconds startTime,
              std::chrono::milliseconds window)
      : start_(startTime), window_(window), delay_(0, window.count()) {}

  std::chrono::milliseconds next() {
    return start_ + std::chrono::milliseconds(delay_(random_));
  }
  // How the last kill went: after the child had started, or too soon.
  void record(bool childStarted) {
    if (childStarted) {
      ++landed_;
    } else {
      start_ += window_;
    }
  }
  int landed() const { return landed_; }
  // Whether to run trial number trial: at least trials of them, and up to
  // three times as many while fewer than half of the kills have landed.
  bool anotherTrial(int trial, int trials) const {
    return trial < trials || (landed_ < trials / 2 && trial < 3 * trials);
  }

 private:
  std::chrono::milliseconds start_;
  const std::chrono::milliseconds window_;
  std::mt19937 random_{17680};
  std::uniform_int_distribution<int> delay_;
  int landed_ = 0;
};
