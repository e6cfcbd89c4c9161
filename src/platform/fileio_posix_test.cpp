// A file size limit (RLIMIT_FSIZE) stops a write part way, as a full disk
// does: an append must say so and leave no torn piece of its content, which
// would glue the next line to it. The limit is set in a forked child, so
// the test process itself stays unlimited.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "data/logfile.h"
#include "platform/fileio.h"
#include "platform/temp_dir_test.h"
#include "platform/timestamp_pattern_test.h"

namespace {

void setFileSizeLimit(rlim_t limit) {
  struct rlimit current {};
  ::getrlimit(RLIMIT_FSIZE, &current);
  current.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &current);
}

// Lifts the limit again, up to the hard limit.
void liftFileSizeLimit() {
  struct rlimit current {};
  ::getrlimit(RLIMIT_FSIZE, &current);
  setFileSizeLimit(current.rlim_max);
}

// Runs check in a forked child whose files cannot grow beyond limit bytes;
// SIGXFSZ is ignored there, so a write beyond it fails with EFBIG. Returns
// what check found wrong, or empty.
std::string inLimitedChild(rlim_t limit,
                           const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    setFileSizeLimit(limit);
    const std::string problem = check();
    const bool sent = ::write(fds[1], problem.data(), problem.size()) ==
                      static_cast<ssize_t>(problem.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::string problem;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    problem.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child ended abnormally: " + std::to_string(status);
  }
  return problem;
}

TEST(FileSizeLimitTest, AnAppendThatDoesNotFitFailsWhole) {
  TempDir dir;
  const std::string path = dir.file("limited.log");
  ASSERT_FALSE(writeFile(path, "first line\n"));
  const std::string problem = inLimitedChild(16, [&]() -> std::string {
    const Error error = appendFile(path, "a line longer than the room\n");
    if (!error) return "the torn append was reported as success";
    if (error.message().find("write " + path + ": ") != 0) {
      return "the error does not name the write: " + error.message();
    }
    const std::string after = readFile(path).value_or("<unreadable>");
    if (after != "first line\n") return "a torn piece stayed: " + after;
    liftFileSizeLimit();
    if (Error next = appendFile(path, "second\n")) return next.message();
    return std::string();
  });
  EXPECT_EQ(problem, "");
  EXPECT_EQ(readFile(path).value_or(""), "first line\nsecond\n");
}

TEST(FileSizeLimitTest, ALogLineThatDoesNotFitLeavesTheNextOneWhole) {
  TempDir dir;
  const Logger log = newLogger(dir.path());
  log.line("first");
  const rlim_t room =
      static_cast<rlim_t>(fileSize(log.path()).value_or(0) + 10);
  const std::string problem = inLimitedChild(room, [&] {
    log.line("a line that does not fit");
    liftFileSizeLimit();
    log.line("next");
    return std::string();
  });
  EXPECT_EQ(problem, "");
  // Each line whole: a time stamp, a space and the message.
  std::vector<std::string> messages;
  const std::string content = readFile(log.path()).value_or("");
  for (size_t start = 0, end;
       (end = content.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = content.substr(start, end - start);
    const size_t space = line.find(' ');
    EXPECT_TRUE(isTimestamp(line.substr(0, space), true)) << line;
    messages.push_back(line.substr(space + 1));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"first", "next"})) << content;
  EXPECT_EQ(content.back(), '\n');
}

}  // namespace
