#include "print/keyed_lock.h"

#include <atomic>
#include <condition_variable>
#include <list>

namespace {

// A semaphore of one token whose waiters get the token in arrival order: a
// freed token goes straight to the first waiter, so nobody can overtake.
class fifoSlot {
 public:
  // Takes the token, waiting for it while the context runs. Returns the
  // context's error, holding nothing, if the context ended first.
  Error take(const Context& context) {
    waiter self;
    std::list<waiter*>::iterator place;
    {
      std::lock_guard lock(mu_);
      if (!taken_) {
        taken_ = true;
        return Error();
      }
      place = queue_.insert(queue_.end(), &self);
    }
    // Registered without mu_ held: it runs at once if the context has ended.
    Context::Registration wake = context.onDone([this, &self] {
      std::lock_guard lock(mu_);
      self.wake.notify_one();
    });
    Error err;
    {
      std::unique_lock lock(mu_);
      self.wake.wait(lock, [&] { return self.granted || context.done(); });
      if (!self.granted) {
        queue_.erase(place);
        err = context.err();
      }
    }
    // Reset without mu_ held: it waits for a callback that may need mu_.
    wake.reset();
    return err;
  }

  // Puts the token back: to the first waiter if there is one.
  void give() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      taken_ = false;
      return;
    }
    waiter* next = queue_.front();
    queue_.pop_front();
    next->granted = true;
    next->wake.notify_one();
  }

  size_t waiting() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  struct waiter {
    std::condition_variable wake;
    bool granted = false;
  };

  mutable std::mutex mu_;
  bool taken_ = false;  // always true while someone waits
  std::list<waiter*> queue_;
};

}  // namespace

struct keyedLock::lockEntry {
  fifoSlot ch;
  int refs = 0;  // guarded by keyedLock::mu
};

Expected<keyedLock::unlockFunc> keyedLock::lock(const Context& context,
                                                std::string_view key) {
  std::shared_ptr<lockEntry> entry;
  {
    std::lock_guard lock(mu);
    auto found = m.find(key);
    if (found == m.end()) {
      found = m.emplace(std::string(key), std::make_shared<lockEntry>()).first;
    }
    entry = found->second;
    ++entry->refs;
  }
  std::string ownKey(key);
  if (Error err = entry->ch.take(context)) {
    release(ownKey, entry);
    return Unexpected(err);
  }
  auto unlocked = std::make_shared<std::atomic<bool>>(false);
  return [this, ownKey, entry, unlocked] {
    if (unlocked->exchange(true)) return;
    entry->ch.give();
    release(ownKey, entry);
  };
}

void keyedLock::release(const std::string& key,
                        const std::shared_ptr<lockEntry>& entry) {
  std::lock_guard lock(mu);
  if (--entry->refs == 0) m.erase(key);
}

size_t keyedLock::size() const {
  std::lock_guard lock(mu);
  return m.size();
}

size_t keyedLock::waiting(std::string_view key) const {
  std::shared_ptr<lockEntry> entry;
  {
    std::lock_guard lock(mu);
    auto found = m.find(key);
    if (found == m.end()) return 0;
    entry = found->second;
  }
  return entry->ch.waiting();
}
