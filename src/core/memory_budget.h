// A bound on the memory that many requests may hold together, such as the
// decoded bodies of the prints in flight. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/error.h"

class memoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit memoryBudget(size_t limit) : limit_(limit) {}
  size_t limit() const { return limit_; }
  size_t used() const;

  // Takes bytes from the budget, waiting until `until` for others to give
  // some back; false (nothing taken) when there is no room by then, at once
  // when bytes alone are over the limit.
  bool take(size_t bytes, Clock::time_point until);
  void give(size_t bytes);

 private:
  const size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  size_t used_ = 0;
};

// What one holder has taken from a budget; all of it goes back when the
// share ends. Used by one thread.
class budgetShare {
 public:
  // Without a budget, every take succeeds.
  budgetShare(std::shared_ptr<memoryBudget> budget,
              memoryBudget::Clock::duration wait);
  ~budgetShare();
  budgetShare(const budgetShare&) = delete;
  budgetShare& operator=(const budgetShare&) = delete;

  // Takes bytes more, waiting up to the share's wait; the error names the
  // budget when there is no room.
  Error take(size_t bytes);
  size_t held() const { return held_; }

 private:
  std::shared_ptr<memoryBudget> budget_;
  memoryBudget::Clock::duration wait_;
  size_t held_ = 0;
};
