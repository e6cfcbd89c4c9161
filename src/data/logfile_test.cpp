/*
 * Tests the logger. It covers oneLine's cleaning, line format and echo, handles without a file,
 * rotation at the 1 MiB limit with its cut fallback, and ordering among threads and among
 * processes. Several tests start a second process that runs a DISABLED_ child test of this file in
 * a shared folder. The two meet through files they create and wait for. Afterwards the parent
 * reads the log to check that no line was lost, split, doubled or misplaced.
 */
#include "data/logfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/child_run_test.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/temp_dir_test.h"
#include "platform/timestamp.h"
#include "platform/timestamp_pattern_test.h"

namespace {

// A read failure gives a fixed marker text, not an empty string, so it cannot pass for an empty
// log.
std::string fileText(const std::string& path) {
  return readFile(path).value_or("<unreadable>");
}

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::string content = fileText(path);
  size_t start = 0;
  for (size_t end; (end = content.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(content.substr(start, end - start));
  }
  // start ends just past the last LF, so a trailing partial line, or the unreadable marker, fails
  // this check.
  EXPECT_EQ(start, content.size()) << "the file ends with a whole line";
  return lines;
}

// The message part of a line, after the time stamp and its space.
std::string messageOf(const std::string& line) {
  const size_t space = line.find(' ');
  // The stamp must match the millisecond time-stamp pattern. A line without one becomes a text
  // that no expected message equals.
  if (space == std::string::npos || !isTimestamp(line.substr(0, space), true)) {
    return "<no time stamp: " + line + ">";
  }
  return line.substr(space + 1);
}

// "<who> line <number> <padding>": who and number, or none.
std::optional<std::pair<std::string, int>> numberedLine(
    const std::string& message, std::string_view padding) {
  const size_t at = message.find(" line ");
  if (at == std::string::npos) return std::nullopt;
  // 6 is the length of " line ", so rest begins at the number.
  const std::string_view rest = std::string_view(message).substr(at + 6);
  int number = -1;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), number);
  // from_chars must read a number, and exactly one space and the padding must follow. A line cut
  // short or joined with another fails.
  if (error != std::errc() ||
      std::string_view(end, rest.data() + rest.size()) !=
          " " + std::string(padding)) {
    return std::nullopt;
  }
  return std::make_pair(message.substr(0, at), number);
}

// The bytes one line of this message takes in the file.
int64_t lineSize(size_t messageSize) {
  // The current stamp is formatted only for its length. A line takes the stamp, one space, the
  // message and an LF, so a stamp of s bytes and a message of m bytes make s + m + 2.
  const std::string stamp =
      rfc3339Milliseconds(localTime(std::chrono::system_clock::now()));
  return static_cast<int64_t>(stamp.size() + 1 + messageSize + 1);
}

TEST(OneLineTest, Table) {
  // Line ends are dropped only at the very end; CR and LF inside or at the start become spaces,
  // like every other control below U+0020 and DEL. The two-byte C1 case stays as it is. An invalid
  // byte becomes U+FFFD, and a sequence cut short at the end gives one U+FFFD per leftover byte.
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\r\nb\n\n", "a  b"},
      {"tab\there", "tab here"},
      {"end\r\n\r\r\n\n", "end"},
      {"\n\nlead", "  lead"},
      {std::string("nul\0x", 5), "nul x"},
      {"del\x7f", "del "},
      {"\x1b[31mred", " [31mred"},
      {"c1 \xC2\x85 stays", "c1 \xC2\x85 stays"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE6\x89", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE6\x89\x93\xE5\x8D\xB0", "\xE6\x89\x93\xE5\x8D\xB0"},
      {"http: TLS handshake error\n", "http: TLS handshake error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oneLine(c.text), c.line) << quote(c.text);
  }
}

TEST(LoggerTest, LineFormat) {
  TempDir dir;
  const Logger log = newLogger(dir.path());
  EXPECT_EQ(log.path(), dir.file("helper.log"));
  EXPECT_FALSE(pathExists(log.path())) << "making a logger touches no file";
  // The expectations below show how the helpers write: quoteClipped adds quotes and escapes the
  // inner quote, and wrap joins context and message with ": ".
  log.Printf("refused origin={} code={} n={}", quoteClipped("a\"b"),
             "ORIGIN_REFUSED", 42);
  log.Printf("server error: {}", wrap("accept", Error::make("closed")));
  // An empty message still makes a line: the stamp and a space with nothing after.
  log.line("");
  log.line("a\r\nb\n\n");
  const std::vector<std::string> lines = linesOf(log.path());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(messageOf(lines[0]),
            "refused origin=\"a\\\"b\" code=ORIGIN_REFUSED n=42");
  EXPECT_EQ(messageOf(lines[1]), "server error: accept: closed");
  EXPECT_EQ(messageOf(lines[2]), "");
  EXPECT_EQ(messageOf(lines[3]), "a  b");
}

TEST(LoggerTest, EchoGetsEachWholeLineFirst) {
  TempDir dir;
  std::vector<std::string> echoed;
  // The echo runs under the logger's mutex before the file append, so at the first call the file
  // does not exist yet. The error the echo returns is dropped.
  const Logger log = newLogger(dir.path(), [&](std::string_view text) {
    echoed.emplace_back(text);
    EXPECT_FALSE(pathExists(dir.file("helper.log")) && echoed.size() == 1)
        << "the echo comes before the file";
    return Error::make("echo stream closed");  // ignored
  });
  log.Printf("first {}", 1);
  // oneLine removes the block's own LF, and the logger adds exactly one.
  log.Write("http: second\n");
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[1].back(), '\n');
  EXPECT_EQ(messageOf(echoed[1].substr(0, echoed[1].size() - 1)),
            "http: second");
  EXPECT_EQ(fileText(log.path()), echoed[0] + echoed[1]);
}

TEST(LoggerTest, WithoutFile) {
  std::vector<std::string> echoed;
  const Logger echoOnly = newLogger("", [&](std::string_view text) {
    echoed.emplace_back(text);
    return Error();
  });
  EXPECT_EQ(echoOnly.path(), "");
  echoOnly.Printf("only {}", "echo");
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(messageOf(echoed[0].substr(0, echoed[0].size() - 1)), "only echo");

  // With no folder and no echo, a logger still formats lines but sends them nowhere; Write still
  // reports the full length.
  const Logger silent = newLogger("");
  silent.Printf("nothing {}", 1);
  EXPECT_EQ(silent.Write("abc"), 3u);

  // A default-made Logger has no state, so every call returns at once, and path() gives a shared
  // empty string.
  const Logger missing;
  EXPECT_FALSE(missing);
  missing.Printf("nothing {}", 1);
  missing.line("nothing");
  EXPECT_EQ(missing.Write("abcd\n"), 5u);
  EXPECT_EQ(missing.path(), "");
}

TEST(LoggerTest, WriteReturnsTheFullLengthWhenTheFileCannotBeOpened) {
  TempDir dir;
  // A folder named like the log makes every open fail. The line is lost, but Write still returns
  // its length, and the folder stays.
  std::filesystem::create_directories(dir.fsPath() / "helper.log");
  const Logger blocked = newLogger(dir.path());
  EXPECT_EQ(blocked.Write("http: lost line\n"), 16u);
  EXPECT_TRUE(std::filesystem::is_directory(dir.fsPath() / "helper.log"));

  const Logger noFolder = newLogger(dir.file("missing"));
  EXPECT_EQ(noFolder.Write("lost"), 4u);
  EXPECT_FALSE(pathExists(dir.file("missing")));
}

class LoggerRotationTest : public ::testing::Test {
 protected:
  std::string logPath() const { return dir_.file("helper.log"); }
  std::string olderPath() const { return dir_.file("helper.log.1"); }
  // A file of this size made of whole lines.
  void fill(const std::string& path, int64_t size) {
    // A file of the given size made of 'x' and ending in one LF, so it holds whole lines.
    std::string content(static_cast<size_t>(size), 'x');
    content.back() = '\n';
    ASSERT_FALSE(writeFile(path, content));
  }
  // The message of the last line of the log.
  std::string lastMessage() {
    std::string content = fileText(logPath());
    // A missing or partial last line yields a marker text that no message equals.
    if (content.empty() || content.back() != '\n') return "<no whole line>";
    content.pop_back();
    return messageOf(content.substr(content.rfind('\n') + 1));
  }
  TempDir dir_;
  Logger log_ = newLogger(dir_.path());
  const std::string message_ = "a line of forty bytes, give or take a few";
};

TEST_F(LoggerRotationTest, ALineThatEndsExactlyAtTheLimitStays) {
  // n is the test line's size in the file; message_ is 41 bytes. A log of kLogMaxSize - n bytes
  // therefore reaches the limit exactly, and full() does not count that as over.
  const int64_t n = lineSize(message_.size());
  fill(logPath(), kLogMaxSize - n);
  log_.line(message_);
  EXPECT_EQ(fileSize(logPath()).value_or(-1), kLogMaxSize);
  EXPECT_FALSE(pathExists(olderPath()));
  EXPECT_EQ(lastMessage(), message_);
}

TEST_F(LoggerRotationTest, OneByteMoreRotatesAndReplacesTheOlderGeneration) {
  const int64_t n = lineSize(message_.size());
  fill(olderPath(), 10);
  // One byte more puts size + n one over the limit. The log is renamed over the 10-byte older
  // file, and the line starts a fresh log of n bytes.
  fill(logPath(), kLogMaxSize - n + 1);
  log_.line(message_);
  EXPECT_EQ(fileSize(olderPath()).value_or(-1), kLogMaxSize - n + 1)
      << "the full log became the older generation";
  EXPECT_EQ(fileSize(logPath()).value_or(-1), n);
  EXPECT_EQ(lastMessage(), message_);
}

// The size check finds no bytes, and full() never rotates an empty file, so the older generation
// keeps its 10 bytes.
TEST_F(LoggerRotationTest, AMissingLogIsCreatedWithoutRotation) {
  fill(olderPath(), 10);
  log_.line(message_);
  EXPECT_EQ(fileSize(logPath()).value_or(-1), lineSize(message_.size()));
  EXPECT_EQ(fileSize(olderPath()).value_or(-1), 10);
}

TEST_F(LoggerRotationTest, ALineOverTheLimitIsWrittenWhole) {
  // The 100-byte log rotates first. The huge line then goes whole into the empty fresh log, which
  // full() never refuses.
  const std::string huge(kLogMaxSize + 100, 'h');
  fill(logPath(), 100);
  log_.line(huge);
  EXPECT_EQ(fileSize(olderPath()).value_or(-1), 100);
  EXPECT_EQ(fileSize(logPath()).value_or(-1), lineSize(huge.size()));

  log_.line(message_);  // the next line rotates again
  EXPECT_EQ(fileSize(olderPath()).value_or(-1), lineSize(huge.size()));
  EXPECT_EQ(fileSize(logPath()).value_or(-1), lineSize(message_.size()));
}

TEST_F(LoggerRotationTest, ALogThatCannotBeRenamedIsCut) {
  // A full folder in the older generation's place refuses the rename.
  std::filesystem::create_directories(dir_.fsPath() / "helper.log.1" / "x");
  // The rename is refused, so the logger checks that the open file is still at the log's path and
  // still full. It then truncates it, leaving only the new line.
  fill(logPath(), kLogMaxSize);
  log_.line(message_);
  EXPECT_EQ(fileSize(logPath()).value_or(-1), lineSize(message_.size()));
  EXPECT_EQ(lastMessage(), message_);
}

TEST_F(LoggerRotationTest, ACutWaitsForTheLockOfAnAppend) {
  std::filesystem::create_directories(dir_.fsPath() / "helper.log.1" / "x");
  fill(logPath(), kLogMaxSize);
  const std::string full = fileText(logPath());
  // Held as an append of another process holds it, between finding the end
  // of the file and writing there.
  Expected<LockedFile> held = openLocked(logPath());
  ASSERT_TRUE(held) << held.error().message();
  // The logging thread must wait for the held lock, so for these 200 ms the log must keep its full
  // content.
  std::thread logger([&] { log_.line(message_); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fileText(logPath()), full) << "cut while the lock was held";
  // close() reports no error and releases the lock; the thread then cuts the log and appends its
  // line.
  EXPECT_FALSE(held->close());
  logger.join();
  EXPECT_EQ(fileSize(logPath()).value_or(-1), lineSize(message_.size()));
  EXPECT_EQ(lastMessage(), message_);
}

// Eight threads each log 200 lines of over 300 bytes through one handle, alternating Printf and
// Write. Each line must appear exactly once and whole.
TEST(LoggerConcurrencyTest, ThreadsNeverInterleaveWithinALine) {
  TempDir dir;
  const Logger log = newLogger(dir.path());
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string padding(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2) {
          log.Printf("thread {} line {} {}", t, i, padding);
        } else {
          log.Write(fmt::format("thread {} line {} {}\n", t, i, padding));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<std::pair<std::string, int>, int> seen;
  for (const std::string& line : linesOf(log.path())) {
    // numberedLine fails for any line whose padding was cut or mixed with another line's bytes.
    const auto numbered = numberedLine(messageOf(line), padding);
    ASSERT_TRUE(numbered.has_value()) << line.substr(0, 80);
    ++seen[*numbered];
  }
  // 1600 distinct keys, each counted once, means no line was lost, doubled or split.
  EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
  for (const auto& [key, count] : seen) {
    EXPECT_EQ(count, 1) << key.first << " " << key.second;
  }
}

// Two processes append to one log at the same time: this test's process and
// a child that runs the disabled test below. They start together by waiting
// for each other's "ready" line.
constexpr int kProcessLines = 1500;
// 3000 lines of around a hundred bytes stay far below the limit, so this test sees no rotation.
constexpr std::string_view kProcessPadding =
    "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";

// Polls every 5 ms for this exact message, with the space before it and the LF after, and gives up
// after 120 s.
bool waitForLine(const std::string& path, const std::string& message) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fileText(path).find(" " + message + "\n") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void logLines(const Logger& log, std::string_view who) {
  for (int i = 0; i < kProcessLines; ++i) {
    log.Printf("{} line {} {}", who, i, kProcessPadding);
  }
}

TEST(LoggerChildProcess, DISABLED_AppendLines) {
  const std::string folder = childFolder();
  if (folder.empty()) GTEST_SKIP() << "runs only as the child of a test";
  const Logger log = newLogger(folder);
  // Each side writes its ready line, then waits for the other's, so both start logging at about
  // the same time.
  log.line("child ready");
  ASSERT_TRUE(waitForLine(log.path(), "parent ready"));
  logLines(log, "child");
}

TEST(LoggerConcurrencyTest, TwoProcessesLoseNoLine) {
  TempDir dir;
  const std::string command =
      childCommand("LoggerChildProcess.DISABLED_AppendLines", dir.path());
  int childStatus = -1;
  // std::system blocks, so the child runs on its own thread while this one logs; childStatus
  // receives the command's result.
  std::thread child([&] { childStatus = std::system(command.c_str()); });

  const Logger log = newLogger(dir.path());
  const bool childReady = waitForLine(log.path(), "child ready");
  log.line("parent ready");
  // Readiness is asserted only after the join, because an assertion returning here would destroy a
  // joinable thread and end the program.
  if (childReady) logLines(log, "parent");
  child.join();
  ASSERT_TRUE(childReady) << command;
  EXPECT_EQ(childStatus, 0) << command;

  std::map<std::pair<std::string, int>, int> seen;
  int switches = 0;
  std::string previous;
  for (const std::string& line : linesOf(log.path())) {
    const std::string message = messageOf(line);
    if (message == "child ready" || message == "parent ready") continue;
    const auto numbered = numberedLine(message, kProcessPadding);
    ASSERT_TRUE(numbered.has_value()) << line;
    ++seen[*numbered];
    // switches counts changes of writer between neighbouring lines, recorded to show how much the
    // processes interleaved.
    if (!previous.empty() && previous != numbered->first) ++switches;
    previous = numbered->first;
  }
  EXPECT_EQ(seen.size(), size_t{2 * kProcessLines});
  for (const auto& [key, count] : seen) {
    EXPECT_EQ(count, 1) << key.first << " " << key.second;
  }
  ::testing::Test::RecordProperty("process_switches", switches);
}

// Two processes that find the log just below its limit log one line each at
// the same moment, over and over: both lines must land in the fresh log and
// the older generation must be the full log, never a fresh one-line file.
constexpr int kRotationTrials = 200;
// 10 bytes below the limit: whichever process logs first in a trial rotates, and the other appends
// to the fresh log.
constexpr int64_t kNearLimit = kLogMaxSize - 10;

std::string trialFile(const std::string& folder, std::string_view what,
                      int trial) {
  return joinPlatformPath(folder, fmt::format("{}-{}", what, trial));
}

constexpr auto kSpinLimit = std::chrono::seconds(60);

TEST(LoggerChildProcess, DISABLED_LogAtEachTrial) {
  const std::string folder = childFolder();
  if (folder.empty()) GTEST_SKIP() << "runs only as the child of a test";
  const Logger log = newLogger(folder);
  // Waits for the parent's go file of each trial, logs one line, then signals with a done file.
  // createNewFile refuses a name that already exists.
  for (int trial = 0; trial < kRotationTrials; ++trial) {
    ASSERT_TRUE(spinUntilExists(trialFile(folder, "go", trial), kSpinLimit))
        << trial;
    log.Printf("child trial {}", trial);
    ASSERT_FALSE(createNewFile(trialFile(folder, "done", trial), ""));
  }
}

TEST(LoggerConcurrencyTest, TwoProcessesRotatingAtOnceLoseNothing) {
  TempDir dir;
  const std::string command =
      childCommand("LoggerChildProcess.DISABLED_LogAtEachTrial", dir.path());
  int childStatus = -1;
  std::thread child([&] { childStatus = std::system(command.c_str()); });

  const Logger log = newLogger(dir.path());
  const std::string older = dir.file("helper.log.1");
  std::string full(static_cast<size_t>(kNearLimit), 'x');
  full.back() = '\n';
  int lostLines = 0;
  int lostOlder = 0;
  int trial = 0;
  for (; trial < kRotationTrials; ++trial) {
    removePath(older);
    ASSERT_FALSE(writeFile(log.path(), full));
    ASSERT_FALSE(createNewFile(trialFile(dir.path(), "go", trial), ""));
    // Logs right after creating the go file, racing the child's line of the same trial.
    log.Printf("parent trial {}", trial);
    if (!spinUntilExists(trialFile(dir.path(), "done", trial), kSpinLimit))
      break;

    std::vector<std::string> messages;
    for (const std::string& line : linesOf(log.path())) {
      messages.push_back(messageOf(line));
    }
    std::sort(messages.begin(), messages.end());
    const std::vector<std::string> both = {
        fmt::format("child trial {}", trial),
        fmt::format("parent trial {}", trial)};
    // Sorting makes the order of the two lines irrelevant; the fresh log must hold exactly these
    // two.
    if (messages != both) ++lostLines;
    // The older generation must be the near-limit log, not a one-line fresh log moved aside by a
    // second rotation.
    if (readFile(older).value_or("") != full) ++lostOlder;
  }
  child.join();
  EXPECT_EQ(trial, kRotationTrials) << "the child stopped: " << command;
  EXPECT_EQ(childStatus, 0) << command;
  EXPECT_EQ(lostLines, 0) << "trials with a line lost, of " << trial;
  EXPECT_EQ(lostOlder, 0) << "trials with the older log lost, of " << trial;
}

// Two processes fill the log again and again while the older generation
// cannot be replaced, so each rotation cuts the log. Neither may append
// between the other's size check and its append, which would take the file
// over the limit, nor cut between the other finding the end of the file
// and writing there, which would leave a run of zero bytes before a line.
constexpr int kCutLines = 2000;
// About 52 lines of this size fill the log (1048576 / ~20050), so 2000 lines per process cut it
// dozens of times.
const std::string kCutPadding(20000, 'c');

struct CutFaults {
  int overLimit = 0;  // lines after which the file was over the limit
  int zeroBytes = 0;  // ... and held zero bytes
};

// Logs the lines, looking at the file after each. The next line cuts the
// file again, so it is read only when it is too long, right after a line.
CutFaults fillWhileCut(const Logger& log, std::string_view who) {
  CutFaults faults;
  for (int i = 0; i < kCutLines; ++i) {
    log.Printf("{} line {} {}", who, i, kCutPadding);
    if (fileSize(log.path()).value_or(0) <= kLogMaxSize) continue;
    ++faults.overLimit;
    if (fileText(log.path()).find('\0') != std::string::npos) {
      ++faults.zeroBytes;
    }
  }
  return faults;
}

TEST(LoggerChildProcess, DISABLED_FillWhileCut) {
  const std::string folder = childFolder();
  if (folder.empty()) GTEST_SKIP() << "runs only as the child of a test";
  const Logger log = newLogger(folder);
  // The child signals readiness and then waits for go. Faults it finds fail its run, which the
  // parent sees as a nonzero status.
  ASSERT_FALSE(createNewFile(joinPlatformPath(folder, "child-ready"), ""));
  ASSERT_TRUE(spinUntilExists(joinPlatformPath(folder, "go"), kSpinLimit));
  const CutFaults faults = fillWhileCut(log, "child");
  EXPECT_EQ(faults.overLimit, 0) << "lines after which the log was too long";
  EXPECT_EQ(faults.zeroBytes, 0) << "lines after which it held zero bytes";
}

TEST(LoggerConcurrencyTest, TwoProcessesCuttingTheLogKeepItWhole) {
  TempDir dir;
  // A folder that is not empty refuses to be replaced by the rename.
  std::filesystem::create_directories(dir.fsPath() / "helper.log.1" / "x");
  const std::string command =
      childCommand("LoggerChildProcess.DISABLED_FillWhileCut", dir.path());
  int childStatus = -1;
  std::thread child([&] { childStatus = std::system(command.c_str()); });

  const Logger log = newLogger(dir.path());
  const bool childReady = spinUntilExists(dir.file("child-ready"), kSpinLimit);
  ASSERT_FALSE(createNewFile(dir.file("go"), ""));
  // A child that never became ready leaves the parent's faults empty; the failure is asserted
  // after the join.
  const CutFaults faults =
      childReady ? fillWhileCut(log, "parent") : CutFaults{};
  child.join();
  ASSERT_TRUE(childReady) << command;
  EXPECT_EQ(childStatus, 0) << "the child found faults: " << command;
  EXPECT_EQ(faults.overLimit, 0) << "lines after which the log was too long";
  EXPECT_EQ(faults.zeroBytes, 0) << "lines after which it held zero bytes";
  // Every line left in the cut log must be a whole numbered line of either process, with no
  // fragment before it.
  for (const std::string& line : linesOf(log.path())) {
    EXPECT_TRUE(numberedLine(messageOf(line), kCutPadding).has_value())
        << line.substr(0, 80);
  }
}

// A child logs numbered lines as fast as it can, the log rotating every few
// dozen lines, and is killed at a random moment. Every line before the one
// it was writing must be whole and in place, across helper.log.1 and
// helper.log.
constexpr std::string_view kKilledLogger =
    "LoggerChildProcess.DISABLED_LogUntilStopped";
// With this padding a line is about 30 KB, so the log rotates every 34 lines or so.
const std::string kKillPadding(30000, 'k');
constexpr int kKillTrials = 20;
// Kills land this long after the child's measured start-up, at most.
constexpr std::chrono::milliseconds kKillWindow{300};

TEST(LoggerChildProcess, DISABLED_LogUntilStopped) {
  const std::string folder = childFolder();
  if (folder.empty()) GTEST_SKIP() << "runs only as the child of a test";
  const Logger log = newLogger(folder);
  for (int i = 0; !childShouldStop(folder); ++i) {
    log.Printf("child line {} {}", i, kKillPadding);
    if (i == 0) {
      // Written only after the first line, so its presence shows the kill came after logging had
      // begun.
      ASSERT_FALSE(writeFile(joinPlatformPath(folder, kChildStarted), ""));
    }
  }
}

// The line numbers of one log file after a kill.
struct KilledLog {
  std::vector<int> numbers;
  bool partialEnd = false;  // it ends in part of a line
  std::string broken;       // the first whole line not of the child's form
};

// Lines of the child's form add their numbers. The first other line is kept, cut to 80 bytes.
// Bytes after the last LF mark a partial end.
KilledLog readKilledLog(const std::string& path) {
  KilledLog log;
  const std::string content = readFile(path).value_or("");
  size_t start = 0;
  for (size_t end; (end = content.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = content.substr(start, end - start);
    const auto numbered = numberedLine(messageOf(line), kKillPadding);
    if (numbered && numbered->first == "child") {
      log.numbers.push_back(numbered->second);
    } else if (log.broken.empty()) {
      log.broken = line.substr(0, 80);
    }
  }
  log.partialEnd = start < content.size();
  return log;
}

TEST(LoggerKillTest, AKilledWriterLosesAtMostTheLineItWasWriting) {
  TempDir dir;
  const std::string calibration = dir.file("calibration");
  ASSERT_FALSE(makeDirectories(calibration));
  const Expected<std::chrono::milliseconds> startTime =
      childStartTime(kKilledLogger, calibration);
  ASSERT_TRUE(startTime.has_value()) << startTime.error().message();
  killMoments moments(*startTime, kKillWindow);
  int rotatedTrials = 0;
  for (int trial = 0; moments.anotherTrial(trial, kKillTrials); ++trial) {
    // A fresh folder per trial, so each log read below comes from one killed child.
    const std::string folder = dir.file(fmt::format("trial-{}", trial));
    ASSERT_FALSE(makeDirectories(folder));
    const Expected<bool> killed =
        runChildUntilKilled(kKilledLogger, folder, moments.next());
    ASSERT_TRUE(killed.has_value()) << killed.error().message();
    ASSERT_TRUE(*killed) << "the child ended by itself";
    const bool started = pathExists(joinPlatformPath(folder, kChildStarted));
    moments.record(started);
    // A kill before the first line leaves nothing to check; it is still recorded.
    if (!started) continue;

    const KilledLog older =
        readKilledLog(joinPlatformPath(folder, "helper.log.1"));
    const KilledLog current =
        readKilledLog(joinPlatformPath(folder, "helper.log"));
    EXPECT_EQ(older.broken, "") << "trial " << trial;
    EXPECT_EQ(current.broken, "") << "trial " << trial;
    // Only the current log may end in part of a line; the older one was renamed complete.
    EXPECT_FALSE(older.partialEnd) << "trial " << trial;
    std::vector<int> all = older.numbers;
    all.insert(all.end(), current.numbers.begin(), current.numbers.end());
    ASSERT_FALSE(all.empty()) << "trial " << trial;
    // Without a rotation the numbers must start at 0. After several rotations the older generation
    // may itself have been replaced, so its first number can be higher.
    if (older.numbers.empty()) {
      EXPECT_EQ(all.front(), 0) << "trial " << trial;
    } else {
      ++rotatedTrials;
    }
    // Numbers must run on by one across both files, older first; a gap means a line was lost.
    for (size_t i = 1; i < all.size(); ++i) {
      ASSERT_EQ(all[i], all[i - 1] + 1)
          << "trial " << trial << ": a line is missing after " << all[i - 1];
    }
  }
  EXPECT_GE(moments.landed(), kKillTrials / 2)
      << "too few kills landed while the child was logging";
  // At least one trial must have come after a rotation, so the rename path is exercised.
  EXPECT_GT(rotatedTrials, 0) << "no kill came after a rotation";
  ::testing::Test::RecordProperty("logged_trials", moments.landed());
  ::testing::Test::RecordProperty("rotated_trials", rotatedTrials);
}

}  // namespace
