// The deadline of the blocking step that runs on a socket just now. When it
// passes, the socket is shut down (abortSocket), which ends the blocked call
// with an error.
//
// One timer entry serves all the steps of a socket: a step whose deadline
// comes no sooner than the entry's time only records it, and the entry,
// when its time comes, either cuts the step whose deadline has passed, moves
// itself on to the later deadline of the step now running, or ends when no
// step runs. So the shared timer is touched about once per deadline period
// of a busy connection instead of twice per step, and nothing wakes for a
// socket that waits within its limits.
//
// Steps on one socket run one after another on one thread; the timer
// thread's callback is the only other user, under the object's own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/timer_thread.h"

class socketDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit socketDeadline(intptr_t socket) : socket_(socket) {}
  // Drops the timer entry, waiting for its callback if it runs just then.
  ~socketDeadline();
  socketDeadline(const socketDeadline&) = delete;
  socketDeadline& operator=(const socketDeadline&) = delete;

  // A step with this deadline begins.
  void begin(Clock::time_point when);
  // The step has ended; whether its deadline passed and cut the socket.
  bool end();

 private:
  void fire(uint64_t generation);
  void arm(Clock::time_point when);  // caller holds mu_

  const intptr_t socket_;
  std::mutex mu_;
  std::optional<Clock::time_point> deadline_;  // of the running step
  bool expired_ = false;
  TimerThread::Handle armed_;  // id 0: no entry
  uint64_t generation_ = 0;    // of armed_; an entry of another is stale
};
