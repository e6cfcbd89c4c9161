/*
 * Request cancels the context, then waits until finished() cancels finished_.
 */
#include "platform/stop_hold.h"

bool StopHold::request(Context::Clock::duration hold) const {
  context_.cancel();
  return finished_.waitFor(hold);
}

void StopHold::finished() const { finished_.cancel(); }
