// The table of per-printer locks: one job at a time per key, callers served
// in the order in which they began to wait.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

// Safe to share between any number of threads. The table holds an entry only
// while a key has a holder or a waiter. mu guards the table and the counts
// and is never held while a caller waits; each entry's slot has its own
// mutex, and no thread holds both at once. The keyedLock must outlive every
// unlock operation it hands out.
class keyedLock {
 public:
  // Releases a held key. The first call frees the slot for the next waiter;
  // later calls do nothing.
  using unlockFunc = std::function<void()>;

  keyedLock() = default;
  keyedLock(const keyedLock&) = delete;
  keyedLock& operator=(const keyedLock&) = delete;

  // Waits until the key is free and takes it, or until the context ends.
  // Returns the unlock operation, or the context's error (errCanceled,
  // errDeadlineExceeded or its cause) with nothing held and the table as
  // it was.
  Expected<unlockFunc> lock(const Context& context, std::string_view key);

  // The number of keys in the table (held or waited for).
  size_t size() const;
  // How many callers wait for the key, not counting its holder.
  size_t waiting(std::string_view key) const;

 private:
  struct lockEntry;

  // Drops one reference to the entry; the last one removes the key.
  void release(const std::string& key, const std::shared_ptr<lockEntry>& entry);

  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<lockEntry>, std::less<>> m;
};
