#include "core/timer_thread.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr int kLockSpins = 100;

// Takes mu, trying a little while before sleeping for it: every step of
// every connection adds and removes an entry, each holding the lock for a
// few instructions, and a thread put to sleep for it costs two switches.
std::unique_lock<std::mutex> lockSoon(std::mutex& mu) {
  for (int i = 0; i < kLockSpins; ++i) {
    if (mu.try_lock()) return std::unique_lock(mu, std::adopt_lock);
  }
  return std::unique_lock(mu);
}

}  // namespace

struct TimerThread::State {
  using Key = std::pair<Clock::time_point, uint64_t>;
  using Entries = std::map<Key, std::function<void()>>;
  std::mutex mu;
  std::condition_variable wake;      // the loop: an earlier time was added
  std::condition_variable finished;  // remove(): the running callback ended
  Entries entries;
  std::atomic<uint64_t> nextId = 1;
  uint64_t running = 0;
  // The time the loop sleeps until: an entry due before it has to wake the
  // loop, a later one does not. The earliest time while the loop is awake
  // (it looks at the entries again before it sleeps).
  Clock::time_point wakeAt = Clock::time_point::min();
  std::thread::id thread;
};

TimerThread& TimerThread::instance() {
  static TimerThread* timer = new TimerThread();
  return *timer;
}

TimerThread::TimerThread() : state_(new State) {
  std::thread([this] { loop(); }).detach();
}

TimerThread::Handle TimerThread::add(Clock::time_point when,
                                     std::function<void()> fn) {
  const uint64_t id = state_->nextId.fetch_add(1);
  // The entry is made, and its memory taken, before the lock.
  State::Entries made;
  made.emplace(State::Key{when, id}, std::move(fn));
  auto entry = made.extract(made.begin());
  auto lock = lockSoon(state_->mu);
  state_->entries.insert(std::move(entry));
  // Only a time before the one the loop sleeps until changes its sleep:
  // waking it for every new first entry would cost a switch per connection
  // step on a busy server.
  if (when < state_->wakeAt) state_->wake.notify_one();
  return Handle{when, id};
}

void TimerThread::remove(const Handle& handle) {
  if (handle.id == 0) return;
  State::Entries::node_type entry;  // freed after the lock
  auto lock = lockSoon(state_->mu);
  entry = state_->entries.extract(State::Key{handle.when, handle.id});
  if (std::this_thread::get_id() == state_->thread) return;
  state_->finished.wait(lock, [&] { return state_->running != handle.id; });
}

void TimerThread::loop() {
  std::unique_lock lock(state_->mu);
  state_->thread = std::this_thread::get_id();
  for (;;) {
    if (state_->entries.empty()) {
      state_->wakeAt = Clock::time_point::max();
      state_->wake.wait(lock);
      state_->wakeAt = Clock::time_point::min();
      continue;
    }
    auto first = state_->entries.begin();
    // A copy: the entry may be removed while the loop sleeps.
    const Clock::time_point when = first->first.first;
    if (Clock::now() < when) {
      state_->wakeAt = when;
      state_->wake.wait_until(lock, when);
      state_->wakeAt = Clock::time_point::min();
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    state_->running = first->first.second;
    state_->entries.erase(first);
    lock.unlock();
    try {
      fn();
    } catch (...) {
      // A callback's failure (memory for a later entry, say) is its own;
      // the thread serves every other deadline of the process.
    }
    fn = nullptr;  // what it holds is released before remove() returns
    lock.lock();
    state_->running = 0;
    state_->finished.notify_all();
  }
}
