/*
 * Counts running session work under one mutex and calls the idle hook whenever the count drops to
 * zero.
 */
#include "platform/session_end.h"

#include <mutex>

const Error errSessionEnding = Error::make("the session is ending");

namespace {

std::mutex workMutex;
int runningWork = 0;
std::function<void()> idleHook;

}  // namespace

void sessionWorkBegins() {
  std::lock_guard lock(workMutex);
  ++runningWork;
}

void sessionWorkEnds() {
  std::function<void()> hook;
  {
    std::lock_guard lock(workMutex);
    if (--runningWork == 0) hook = idleHook;
  }
  // Called outside the lock, so the hook may reenter these functions without deadlock.
  if (hook) hook();
}

int sessionWorkRunning() {
  std::lock_guard lock(workMutex);
  return runningWork;
}

void onSessionWorkIdle(std::function<void()> fn) {
  std::lock_guard lock(workMutex);
  idleHook = std::move(fn);
}
