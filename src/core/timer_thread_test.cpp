#include "core/timer_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/alloc_failure_test.h"

namespace {

using Clock = TimerThread::Clock;
using std::chrono::hours;
using std::chrono::milliseconds;

// Callbacks record their names here; a test waits until enough have run.
class runLog {
 public:
  std::function<void()> entry(std::string name) {
    return [this, name] {
      std::lock_guard lock(mu_);
      names_.push_back(name);
      changed_.notify_all();
    };
  }
  // The names once count callbacks ran; what ran so far after a minute.
  std::vector<std::string> await(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::minutes(1),
                      [&] { return names_.size() >= count; });
    return names_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

struct schedule {
  std::string name;
  Clock::duration after;  // from the start of the case
};

struct orderCase {
  std::string what;
  std::vector<schedule> added;  // in the order they are added
  std::vector<std::string> ran;
};

class TimerThreadOrder : public testing::TestWithParam<orderCase> {};

// The timer thread sleeps until the first time it knows of; a time added
// later must still wake it when it is due sooner than that.
TEST_P(TimerThreadOrder, RunsCallbacksWhenTheirTimesCome) {
  const orderCase& c = GetParam();
  TimerThread& timer = TimerThread::instance();
  runLog log;
  std::vector<TimerThread::Handle> handles;
  const Clock::time_point start = Clock::now();
  for (const schedule& s : c.added) {
    handles.push_back(timer.add(start + s.after, log.entry(s.name)));
    // Gives the timer thread time to go to sleep for what it knows.
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(log.await(c.ran.size()), c.ran) << c.what;
  for (const auto& handle : handles) timer.remove(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerThreadOrder,
    testing::Values(
        orderCase{"one time", {{"a", milliseconds(10)}}, {"a"}},
        orderCase{"an earlier time added while the thread sleeps for a "
                  "later one",
                  {{"late", hours(1)}, {"soon", milliseconds(50)}},
                  {"soon"}},
        orderCase{"earlier times added one after another",
                  {{"late", hours(1)},
                   {"third", milliseconds(300)},
                   {"second", milliseconds(200)},
                   {"first", milliseconds(100)}},
                  {"first", "second", "third"}},
        orderCase{"a later time added while one is near",
                  {{"near", milliseconds(100)}, {"far", milliseconds(200)}},
                  {"near", "far"}}));

TEST(TimerThreadRemove, RemovedCallbackNeverRuns) {
  TimerThread& timer = TimerThread::instance();
  runLog log;
  const auto removed =
      timer.add(Clock::now() + milliseconds(50), log.entry("removed"));
  timer.remove(removed);
  const auto kept =
      timer.add(Clock::now() + milliseconds(100), log.entry("kept"));
  EXPECT_EQ(log.await(1), std::vector<std::string>{"kept"});
  timer.remove(kept);
}

// A callback that runs out of memory ends itself, not the process, and the
// thread goes on serving later entries.
TEST(TimerThreadFailure, CallbackOutOfMemoryLeavesTheThreadServing) {
  TimerThread& timer = TimerThread::instance();
  std::promise<std::thread::id> timerThread;
  timer.add(Clock::now(),
            [&] { timerThread.set_value(std::this_thread::get_id()); });
  const std::thread::id id = timerThread.get_future().get();
  std::atomic<bool> tried = false;
  {
    failAllocationsOn fail(id);
    timer.add(Clock::now(), [&] {
      tried = true;
      std::vector<char> needed(4096);  // throws on the timer thread
      tried = needed.empty();
    });
    while (!tried) std::this_thread::sleep_for(milliseconds(1));
  }
  runLog log;
  timer.add(Clock::now(), log.entry("after"));
  EXPECT_EQ(log.await(1), std::vector<std::string>{"after"});
}

}  // namespace
