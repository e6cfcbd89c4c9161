// One helper per user on the loopback port: finding out who holds the port
// (a helper of this program and its version, or something else), asking a
// running helper to quit through its control endpoint with the token it
// left in the data folder, and the decision of a starting serving process
// (acquire). All talk with a running helper goes over its own HTTP API as a
// client (local_client.h). The address is always passed in.
//
// Every operation runs on the calling thread and blocks; ending the context
// ends a probe or a quit request at once (as a failed exchange) and the
// pause of either wait. Nothing is kept between calls. Only acquire logs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "data/logfile.h"
#include "http/local_client.h"
#include "platform/loopback.h"

enum class probeResult {
  portFree = 0,     // nothing listens on the port (only checkPort)
  helperFound = 1,  // a helper of this program answered hello
  portForeign = 2,  // the probe failed or something else answered
};

enum class acquireOutcome {
  outcomeServe = 0,          // this process holds the listener
  outcomeHelperCurrent = 1,  // a helper of the same or a newer version serves
  outcomeHelperKept = 2,     // an older helper serves; stopping it failed
  outcomePortConflict = 3,   // another program holds the port, or it stayed
                             // busy after an older helper was asked to stop
};

// The body bytes of a reply that are read at most.
inline constexpr size_t kMaxReplyBody = 65536;

// The waits and time limits of this file. Callers use kInstanceTimings;
// tests shorten them.
struct instanceTimings {
  using duration = std::chrono::steady_clock::duration;
  // Bounds one probe as a whole: connect, request, headers and body.
  duration probe = std::chrono::seconds(3);
  localClientLimits probeClient = kLocalClientLimits;
  // A quit request waits while the helper drains its prints (up to 60 s).
  localClientLimits quitClient{std::chrono::seconds(3),
                               std::chrono::seconds(65),
                               std::chrono::seconds(65)};
  // Between two attempts to listen (waitListen) and two probes
  // (waitForHelper).
  duration listenPause = std::chrono::milliseconds(100);
  duration probePause = std::chrono::milliseconds(150);
};
inline constexpr instanceTimings kInstanceTimings{};

struct probeAnswer {
  probeResult result = probeResult::portForeign;
  // The version a helper reported, unchecked; empty otherwise.
  std::string version;
  // Why the port counts as foreign; empty otherwise.
  Error error;
};

// Asks the holder of address for "/v1/hello". A helper of this program
// gives helperFound with its version; anything else gives portForeign with
// the connection's error, "hello answered <status>", "hello: <json error>"
// or "hello from <quoted app>". Never portFree.
probeAnswer probeHelper(const Context& context, std::string_view address,
                        const instanceTimings& timings = kInstanceTimings);

// portFree when address can be listened on (the listener is closed again at
// once, leaving the port free); otherwise what probeHelper says.
probeAnswer checkPort(const Context& context, std::string_view address,
                      const instanceTimings& timings = kInstanceTimings);

// Posts "/v1/control/quit" with the token. No error when the helper agreed
// (200); errPrintingActive itself when it refused because its prints did not
// drain (503 "PRINT_DRAIN_BUSY"); "quit refused: <status>" for any other
// answer; the connection's error when there was none.
Error requestQuit(const Context& context, std::string_view address,
                  std::string_view token,
                  const instanceTimings& timings = kInstanceTimings);

// Reads the token from dataDir ("control token: <why>" when it cannot),
// requests a quit (its error unchanged, so errPrintingActive stays
// recognisable), then waits up to wait for the port to come free ("port
// still busy: <why>"). On success the port is left free.
Error stopHelper(const Context& context, std::string_view address,
                 std::string_view dataDir,
                 std::chrono::steady_clock::duration wait,
                 const instanceTimings& timings = kInstanceTimings);

// Tries to listen on address at once and then every listenPause until wait
// has passed; the listener belongs to the caller. Fails with the last
// attempt's error, or the context's error when it ends during a pause.
Expected<std::unique_ptr<loopbackListener>> waitListen(
    const Context& context, std::string_view address,
    std::chrono::steady_clock::duration wait,
    const instanceTimings& timings = kInstanceTimings);

struct helperWaitResult {
  // The version of the last probe that found a helper; empty when it did
  // not, or when the context ended.
  std::string version;
  // True when a helper of at least the wanted version answered.
  bool found = false;
};

// Probes address at once and then every probePause until a helper of at
// least the wanted version answers or wait has passed (it can run over by
// one probe).
helperWaitResult waitForHelper(
    const Context& context, std::string_view address, std::string_view wanted,
    std::chrono::steady_clock::duration wait,
    const instanceTimings& timings = kInstanceTimings);

struct acquireResult {
  // Only with outcomeServe; the caller owns it.
  std::unique_ptr<loopbackListener> listener;
  acquireOutcome outcome = acquireOutcome::outcomePortConflict;
};

// The decision of a starting serving process: listen on address, or find
// out who holds it. An equal or newer helper is left alone; an older one is
// asked to quit with the token from dataDir (which may be empty) and then
// the port is waited for up to quitWait; a holder that is not a helper is
// given freeWait to let go. Logs one line for every outcome except taking
// the port directly or after the free wait.
acquireResult acquire(const Context& context, std::string_view address,
                      std::string_view ownVersion, std::string_view dataDir,
                      const Logger& logger,
                      std::chrono::steady_clock::duration quitWait,
                      std::chrono::steady_clock::duration freeWait,
                      const instanceTimings& timings = kInstanceTimings);
