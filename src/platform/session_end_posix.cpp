#include "platform/session_end.h"

// Log-off and shutdown end a Linux process with signals, which the
// termination watch (platform.h) already turns into a stop.
Expected<std::unique_ptr<SessionEndWatch>> watchSessionEnd(
    const Context& /*context*/, const std::string& /*reason*/) {
  return std::unique_ptr<SessionEndWatch>();
}
