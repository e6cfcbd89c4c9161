/*
 * memoryBudget keeps used_ under mu_. take waits on freed_ until there is room or the deadline
 * passes, and give subtracts and wakes every waiter so each checks again. budgetShare adds up what
 * it took in held_ and gives the total back in its destructor.
 */
#include "core/memory_budget.h"

#include <string>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

}  // namespace

size_t memoryBudget::used() const {
  std::lock_guard lock(mu_);
  return used_;
}

bool memoryBudget::take(size_t bytes, Clock::time_point until) {
  // A request over the whole limit fails at once instead of waiting for room that can never
  // appear. Because used_ stays at most limit_, limit_ - used_ cannot wrap below zero.
  if (bytes > limit_) return false;
  std::unique_lock lock(mu_);
  if (!freed_.wait_until(lock, until,
                         [&] { return limit_ - used_ >= bytes; })) {
    return false;
  }
  used_ += bytes;
  return true;
}

void memoryBudget::give(size_t bytes) {
  {
    std::lock_guard lock(mu_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

budgetShare::budgetShare(std::shared_ptr<memoryBudget> budget,
                         memoryBudget::Clock::duration wait)
    : budget_(std::move(budget)), wait_(wait) {}

budgetShare::~budgetShare() {
  if (budget_ && held_ > 0) budget_->give(held_);
}

Error budgetShare::take(size_t bytes) {
  // No budget, or zero bytes, succeeds without waiting or locking.
  if (!budget_ || bytes == 0) return Error();
  if (!budget_->take(bytes, memoryBudget::Clock::now() + wait_)) {
    const size_t limit = budget_->limit();
    // A limit of 64 MiB reads "64 MiB"; a limit of 1000 reads "1000 bytes".
    const std::string size = limit % kMiB == 0
                                 ? std::to_string(limit / kMiB) + " MiB"
                                 : std::to_string(limit) + " bytes";
    return Error::make("no room in the budget of " + size +
                       " for print bodies in flight");
  }
  held_ += bytes;
  return Error();
}
