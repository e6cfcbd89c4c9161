// The per-user lock (platform/user_lock.h) around the steps that two starts
// of this program must not take at once: taking the port, replacing the
// installed copy, cleaning the install folder.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "core/context.h"
#include "data/logfile.h"
#include "platform/user_lock.h"

// Longer than the longest step under the lock: asking an older helper to
// quit (up to 65 s while its prints drain) and waiting for its port.
inline constexpr auto kInstanceLockWait = std::chrono::seconds(90);

// Takes the lock for one step. When it cannot be had the step goes on
// without it (what the lock guards is then as before it existed): returns
// null, and log, when given, says why.
std::unique_ptr<UserLock> lockInstanceStep(const Context& context,
                                           std::string_view dataDir,
                                           const Logger* log);
// The same with the data folder found here (install operations).
std::unique_ptr<UserLock> lockInstanceStep();
