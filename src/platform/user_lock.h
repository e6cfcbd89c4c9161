// One lock shared by all processes of this program that run for the same
// user: taking the port, replacing the installed copy and cleaning the
// install folder happen under it, one process at a time. Windows: a named
// mutex in the session's namespace; Linux: flock on a file in the data
// folder. Held only for those steps, never while serving.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

// Name of the lock file in the data folder (Linux).
inline constexpr std::string_view kUserLockFileName = "instance.lock";

// Holds the lock until destroyed. Used by one thread: on Windows the
// thread that took it releases it.
class UserLock {
 public:
  virtual ~UserLock() = default;
};

// Waits until the lock is free and takes it. Fails when wait passes or the
// context ends first (with the context's error), or when the lock cannot
// be made; folder is the data folder, where Linux keeps the lock file (an
// empty folder fails there).
Expected<std::unique_ptr<UserLock>> takeUserLock(
    const Context& context, std::string_view folder,
    std::chrono::milliseconds wait);
