// One thread that runs callbacks when their times come: the deadlines of
// contexts and of connection steps. Nothing runs, and the thread sleeps,
// while no time is near. It lives for the whole process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class TimerThread {
 public:
  using Clock = std::chrono::steady_clock;
  struct Handle {
    Clock::time_point when;
    uint64_t id = 0;  // 0: nothing scheduled
  };

  static TimerThread& instance();

  // Runs fn on the timer thread once the time has come.
  Handle add(Clock::time_point when, std::function<void()> fn);
  // Drops the callback. When it is running on the timer thread just then,
  // waits for it to return (unless called from the callback itself), so
  // that afterwards nothing it touches is in use.
  void remove(const Handle& handle);

 private:
  TimerThread();
  void loop();
  struct State;
  State* state_;
};
