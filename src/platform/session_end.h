// The end of the user's session (log-off, shutdown) while the helper prints.
// Windows asks every top-level window whether the session may end and ends
// a process without a console that has none; a print cut there loses the
// user's label. The serving modes therefore keep a hidden window that asks
// Windows to wait while work that must not be cut runs, and that turns the
// end of the session into a stop of the process, as a signal does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"

// The cause with which a session end cancels the process's context.
extern const Error errSessionEnding;

// Counts the work that a session end waits for (admitted prints).
// Thread-safe; every begin is followed by exactly one end.
void sessionWorkBegins();
void sessionWorkEnds();
int sessionWorkRunning();
// fn runs (on the thread that ended the work) each time the count falls to
// zero; an empty fn stops the calls. For the session-end watch.
void onSessionWorkIdle(std::function<void()> fn);

// The longest time the end of a session is held while the stop drains the
// running prints and writes its last lines.
inline constexpr auto kSessionEndHold = std::chrono::seconds(70);

// Watches the end of the session until destroyed. While sessionWorkRunning()
// is above zero the question whether the session may end is answered with
// "wait" and reason is given to the system; once the work ends the reason
// is withdrawn, and with no work the answer is "yes" at once. When the
// session ends, context is cancelled with errSessionEnding and the end is
// held (at most kSessionEndHold) until the watch is destroyed. Destroy it
// once the serving has stopped.
class SessionEndWatch {
 public:
  virtual ~SessionEndWatch() = default;
};

// Starts the watch. Null without error where the platform has no such
// event (Linux: log-off and shutdown send signals). Fails saying why where
// the window cannot be made (no desktop); serving goes on without it.
Expected<std::unique_ptr<SessionEndWatch>> watchSessionEnd(
    const Context& context, const std::string& reason);
