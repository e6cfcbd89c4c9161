// A scripted InstallSystem for tests: nothing touches the disk or starts a
// program. Every call is recorded as one line in calls, and each facility
// answers through a hook that a test may replace (by default: success).
// The clocks are virtual: pause() advances them at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/install_system.h"
#include "helper/replace_file.h"

// Each recording override appends one text line to calls and then returns what its on… hook gives.
// The hooks are public fields, so a test assigns a new lambda before running the code under test.
// modifiedTime, randomNumber, wallClock and monotonicClock append nothing, so an expected call
// list never contains them.
class ScriptedSystem : public InstallSystem {
 public:
  using Path = std::string_view;

  std::vector<std::string> calls;
  // The steady clock starts one hour after its epoch and moves only through pause, so a timeout in
  // the code under test runs out only as pauses add up.
  std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1)};
  // A fixed wall time that, like monotonic, changes only in pause, so log text and file ages that
  // depend on it repeat exactly from run to run.
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1700000000)};

  std::function<Expected<std::string>()> onExecutablePath = [] {
    return std::string("/scripted/self");
  };
  std::function<Error(Path)> onLookUp = [](Path) { return Error(); };
  std::function<Expected<FileIdentity>(Path)> onFileIdentity = [](Path) {
    return FileIdentity{1, 1};
  };
  std::function<Expected<ProgramRun>(const std::string&,
                                     const std::vector<std::string>&,
                                     std::chrono::milliseconds)>
      onRunProgram = [](const std::string&, const std::vector<std::string>&,
                        std::chrono::milliseconds) {
        // The default run hands back 0 and the text "1.1.4\n", with the trailing newline.
        return ProgramRun{0, "1.1.4\n"};
      };
  std::function<Error(const std::string&, const std::vector<std::string>&,
                      const std::string&)>
      onStartDetached = [](const std::string&, const std::vector<std::string>&,
                           const std::string&) { return Error(); };
  std::function<Error(Path)> onMakeDirectories = [](Path) { return Error(); };
  std::function<Expected<CopyCount>(Path, Path)> onCopy = [](Path, Path) {
    return CopyCount{7, 7};
  };
  std::function<Error(Path, Path)> onMove = [](Path, Path) { return Error(); };
  std::function<Error(Path)> onRemove = [](Path) { return Error(); };
  std::function<Expected<std::vector<std::string>>(Path)> onList = [](Path) {
    return std::vector<std::string>{};
  };
  // Every file was last written an hour before the wall clock.
  std::function<Expected<std::chrono::system_clock::time_point>(Path)>
      onModified = [this](Path) { return wall - std::chrono::hours(1); };
  // Yields 1, 2, 3 and so on for successive calls on one object, so temporary names are
  // predictable. It reaches randomCounter_ through this, which is safe because the lambda runs
  // only after construction.
  std::function<Expected<uint32_t>()> onRandom = [this] {
    return ++randomCounter_;
  };

  Expected<std::string> executablePath() override {
    calls.push_back("self");
    return onExecutablePath();
  }
  Error lookUp(Path path) override {
    calls.push_back("lookup " + std::string(path));
    return onLookUp(path);
  }
  Expected<FileIdentity> fileIdentity(Path path) override {
    calls.push_back("identity " + std::string(path));
    return onFileIdentity(path);
  }
  Expected<ProgramRun> runProgram(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds limit) override {
    calls.push_back("run " + program);
    return onRunProgram(program, arguments, limit);
  }
  Error startDetached(const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::string& folder) override {
    calls.push_back("start " + program);
    return onStartDetached(program, arguments, folder);
  }
  Error makeDirectories(Path path) override {
    calls.push_back("mkdir " + std::string(path));
    return onMakeDirectories(path);
  }
  Expected<CopyCount> copyIntoNewFile(Path source, Path target) override {
    // Both paths go on one line in the form "copy source > target", which is the exact text a test
    // compares.
    calls.push_back("copy " + std::string(source) + " > " +
                    std::string(target));
    return onCopy(source, target);
  }
  Error moveReplacing(Path from, Path to) override {
    calls.push_back("move " + std::string(from) + " > " + std::string(to));
    return onMove(from, to);
  }
  Error removeFile(Path path) override {
    calls.push_back("remove " + std::string(path));
    return onRemove(path);
  }
  Expected<std::vector<std::string>> listFolder(Path path) override {
    calls.push_back("list " + std::string(path));
    return onList(path);
  }
  // Not recorded. The default hook reads wall at call time, so after a pause every file still
  // looks exactly one hour old.
  Expected<std::chrono::system_clock::time_point> modifiedTime(
      Path path) override {
    return onModified(path);
  }
  Expected<uint32_t> randomNumber() override { return onRandom(); }
  std::chrono::system_clock::time_point wallClock() override { return wall; }
  std::chrono::steady_clock::time_point monotonicClock() override {
    return monotonic;
  }
  void pause(std::chrono::milliseconds span) override {
    // Recorded with its span, e.g. 20ms gives "pause 20ms". Both clocks then move by exactly that
    // span, and no time passes between pauses.
    calls.push_back("pause " + std::to_string(span.count()) + "ms");
    monotonic += span;
    wall += span;
  }

 private:
  // Starts at 0 and is incremented before it is returned, so the first number handed out is 1.
  uint32_t randomCounter_ = 0;
};

// The real system with its wall clock past the age of every leftover.
class LaterSystem : public InstallSystem {
 public:
  // Adds kLeftoverAge plus one hour to the real clock, so a file written just now already looks an
  // hour older than kLeftoverAge.
  std::chrono::system_clock::time_point wallClock() override {
    return InstallSystem::wallClock() + kLeftoverAge + std::chrono::hours(1);
  }
};
