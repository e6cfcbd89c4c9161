// The hand-over between a request to stop the process and the main flow
// that carries the stop out. A request cancels the process's context and
// may hold its caller until the main flow says the stop is finished: on
// Windows the process ends as soon as the handler of a console close,
// log-off or shutdown event returns, so that handler waits here for the
// prints to drain and the last log lines to be written, within the time
// the system allows. Thread-safe.
#pragma once

#include <utility>

#include "core/context.h"

class StopHold {
 public:
  explicit StopHold(Context context) : context_(std::move(context)) {}

  // Cancels the context, then waits until finished() is called or hold has
  // passed; a zero hold returns at once. True when the stop was finished.
  bool request(Context::Clock::duration hold) const;
  // The stop is finished: wakes the requests that wait and lets later ones
  // return at once.
  void finished() const;

 private:
  Context context_;
  Context finished_ = Context::background().withCancel();
};
