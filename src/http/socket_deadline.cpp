#include "http/socket_deadline.h"

#include <exception>

#include "platform/socket_abort.h"

socketDeadline::~socketDeadline() {
  TimerThread::Handle last;
  {
    std::lock_guard lock(mu_);
    deadline_.reset();
    ++generation_;
    last = armed_;
    armed_ = {};
  }
  // Outside the lock: a running callback takes it before it returns.
  TimerThread::instance().remove(last);
}

void socketDeadline::begin(Clock::time_point when) {
  TimerThread::Handle stale;
  {
    std::lock_guard lock(mu_);
    deadline_ = when;
    expired_ = false;
    // The entry comes first and moves on to this deadline then.
    if (armed_.id != 0 && armed_.when <= when) return;
    stale = armed_;
    arm(when);
  }
  // Outside the lock, as above; its callback sees it is stale.
  TimerThread::instance().remove(stale);
}

bool socketDeadline::end() {
  std::lock_guard lock(mu_);
  deadline_.reset();
  return expired_;
}

void socketDeadline::arm(Clock::time_point when) {
  const uint64_t generation = ++generation_;
  armed_ = TimerThread::instance().add(
      when, [this, generation] { fire(generation); });
}

void socketDeadline::fire(uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation != generation_) return;
  armed_ = {};  // the timer dropped the entry before running it
  if (!deadline_) return;
  if (Clock::now() < *deadline_) {
    try {
      return arm(*deadline_);
    } catch (const std::exception&) {
      // Without an entry nothing would end the step: it ends now.
    }
  }
  expired_ = true;
  abortSocket(socket_);
}
