/*
 * Decides, for a process about to serve on a loopback address, whether to listen itself, leave a
 * running helper alone or replace an older one. probeHelper runs one hello exchange under its own
 * time limit and sorts the holder into helper or foreign. checkPort tries a listen first.
 * requestQuit and stopHelper ask a helper to quit with its token, and waitListen then polls until
 * the port can be listened on. acquire chains these steps: listen, probe, compare versions,
 * request a quit, wait, and probe again when a wait fails.
 */
#include "helper/instance.h"

#include <utility>

#include "core/ip_text.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/version.h"
#include "data/files.h"
#include "http/api.h"
#include "platform/peer_owner.h"
#include "print/replies.h"

using Clock = std::chrono::steady_clock;

namespace {

// Every failed probe step returns through here, so a portForeign answer always has an empty
// version and carries the reason.
probeAnswer foreign(Error why) {
  return probeAnswer{probeResult::portForeign, std::string(), std::move(why)};
}

// The members of a hello reply that are read; unknown ones are ignored, a
// known one of the wrong type is an error.
struct helloFields {
  std::string app;
  int64_t api = 0;
  std::string version;
  std::string os;
  std::string arch;
};

Error readHello(std::string_view body, helloFields& hello) {
  const JsonSchema schema{{JsonField::string("app", &hello.app),
                           JsonField::integer("api", &hello.api),
                           JsonField::string("version", &hello.version),
                           JsonField::string("os", &hello.os),
                           JsonField::string("arch", &hello.arch)},
                          true};
  // Only the first JSON object of the body is read, and its read error, if any, is the result.
  return readFirstJsonObject(body, schema).error;
}

// Whether a reply body is the refusal of a helper whose prints did not
// drain: an errorReply with "ok" false and the code "PRINT_DRAIN_BUSY".
bool drainBusy(std::string_view body) {
  bool ok = false;
  std::string code;
  const JsonSchema errorSchema{{JsonField::string("code", &code)}, true};
  const JsonSchema schema{
      {JsonField::boolean("ok", &ok), JsonField::nested("error", &errorSchema)},
      true};
  // A body that cannot be read as this shape is not a drain refusal, so requestQuit falls through
  // to "quit refused".
  if (readFirstJsonObject(body, schema).error) return false;
  // Both conditions are needed: ok true or any other code is not this refusal, and code stays
  // empty when "error" is absent.
  return !ok && code == codes::kPrintDrainBusy;
}

// A hello that names this program counts only from a listener of this
// user: another user's helper, or a stranger that answers like one, holds
// the port as any other program would.
Error listenerOfThisUser(std::string_view address) {
  const std::optional<ipv4Endpoint> endpoint = parseIPv4Endpoint(address);
  if (!endpoint) return Error::make("listener owner: no IPv4 address");
  const ipv4Bytes& a = endpoint->address;
  const ownerFinding owner = ownerOfListener(
      tcpEndpoint{(uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) |
                      (uint32_t{a[2]} << 8) | uint32_t{a[3]},
                  endpoint->port});
  using Kind = ownerFinding::Kind;
  switch (owner.kind) {
    case Kind::sameUser:
      return Error();
    case Kind::otherUser:
      return Error::make("listener of another user (" + owner.owner + ")");
    case Kind::unaskable:
      return Error::make("listener of a user who cannot be asked (" +
                         owner.owner + "): " + owner.detail);
    case Kind::notFound:
      // Where the system names no owner at all (Wine), nothing is known
      // about anyone's listener: the hello counts as before.
      if (!systemNamesOwners()) return Error();
      break;
  }
  // Reached only for notFound on a system that does name owners; the owner text is added in
  // parentheses only when it is not empty.
  return Error::make("listener owner not found" +
                     (owner.owner.empty() ? "" : " (" + owner.owner + ")") +
                     ": " + owner.detail);
}

// One hello exchange within the probe's context.
probeAnswer probeWithin(const Context& context, std::string_view address,
                        const localClientLimits& limits) {
  // The steps run from cheapest to dearest, so a port answering something else never costs an
  // owner lookup.
  localClient client(limits);
  const localRequest request{
      "GET", std::string(address), std::string(kHelloPath), {}};
  if (Error error = client.send(context, request)) return foreign(error);
  if (client.status() != 200) {
    return foreign(Error::make("hello answered " + client.statusText()));
  }
  // The body is read up to kMaxReplyBody (65536) bytes.
  const Expected<std::string> body = client.readBody(kMaxReplyBody);
  if (!body) return foreign(wrap("hello", body.error()));
  helloFields hello;
  if (Error error = readHello(*body, hello)) {
    return foreign(wrap("hello", error));
  }
  if (hello.app != kAppName) {
    return foreign(Error::make("hello from " + quoteClipped(hello.app)));
  }
  // The owner check runs only after the hello named this program, because only then could a
  // stranger pass for a helper.
  if (Error error = listenerOfThisUser(address)) return foreign(error);
  // The version is passed on as the helper sent it; callers clip it before logging.
  return probeAnswer{probeResult::helperFound, hello.version, Error()};
}

Error closeListener(loopbackListener& listener) {
  boost::system::error_code ec;
  // Closing through an error_code turns a failure into an Error instead of an exception.
  listener.acceptor.close(ec);
  return ec ? Error::make("close listener: " + ec.message()) : Error();
}

}  // namespace

probeAnswer probeHelper(const Context& context, std::string_view address,
                        const instanceTimings& timings) {
  // The time limit covers the whole exchange; cancelling afterwards ends the derived context
  // whether or not the limit was reached.
  const Context probeContext = context.withTimeout(timings.probe);
  probeAnswer answer = probeWithin(probeContext, address, timings.probeClient);
  probeContext.cancel();
  return answer;
}

probeAnswer checkPort(const Context& context, std::string_view address,
                      const instanceTimings& timings) {
  if (Expected<std::unique_ptr<loopbackListener>> listener =
          listenLoopback(address)) {
    // The result of closing is ignored: the port counts as free because the listen succeeded.
    closeListener(**listener);
    return probeAnswer{probeResult::portFree, std::string(), Error()};
  }
  // The listen error is dropped, and the probe alone decides between helper and foreign.
  return probeHelper(context, address, timings);
}

Error requestQuit(const Context& context, std::string_view address,
                  std::string_view token, const instanceTimings& timings) {
  localClient client(timings.quitClient);
  const localRequest request{
      "POST",
      std::string(address),
      std::string(kQuitPath),
      {{std::string(kControlHeader), std::string(token)}}};
  if (Error error = client.send(context, request)) return error;
  const int status = client.status();
  // errPrintingActive needs both the status and a matching body; a failed read or another body
  // falls through to "quit refused".
  if (status == kDrainBusyStatus) {
    const Expected<std::string> body = client.readBody(kMaxReplyBody);
    if (body && drainBusy(*body)) return errPrintingActive;
  }
  // The rest of a short body is read so that the connection closes cleanly.
  (void)client.readBody(kMaxReplyBody);
  client.close();
  if (status == 200) return Error();
  return Error::make("quit refused: " + client.statusText());
}

Error stopHelper(const Context& context, std::string_view address,
                 std::string_view dataDir, Clock::duration wait,
                 const instanceTimings& timings) {
  // The token is read first, so without it no request is sent.
  const Expected<std::string> token = readToken(dataDir);
  if (!token) return wrap("control token", token.error());
  // The quit error is returned unwrapped, so callers can still compare it with errPrintingActive.
  if (Error error = requestQuit(context, address, *token, timings)) {
    return error;
  }
  Expected<std::unique_ptr<loopbackListener>> listener =
      waitListen(context, address, wait, timings);
  if (!listener) return wrap("port still busy", listener.error());
  // The listener is closed at once so the port is left free; a close failure becomes the result.
  return closeListener(**listener);
}

Expected<std::unique_ptr<loopbackListener>> waitListen(
    const Context& context, std::string_view address, Clock::duration wait,
    const instanceTimings& timings) {
  // The first attempt is made at once even when wait is zero, so a zero wait means exactly one
  // attempt.
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    Expected<std::unique_ptr<loopbackListener>> listener =
        listenLoopback(address);
    // The deadline is checked after each attempt, so with wait 250 ms and a 100 ms pause, attempts
    // run near 0, 100, 200 and 300 ms.
    if (listener || Clock::now() >= deadline) return listener;
    // A true from waitFor is taken as the end of the context, and its error replaces the last
    // listen error.
    if (context.waitFor(timings.listenPause)) return Unexpected(context.err());
  }
}

helperWaitResult waitForHelper(const Context& context, std::string_view address,
                               std::string_view wanted, Clock::duration wait,
                               const instanceTimings& timings) {
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    const probeAnswer answer = probeHelper(context, address, timings);
    const bool helper = answer.result == probeResult::helperFound;
    // The wait ends only on a helper whose version compares at least equal to wanted; an older
    // helper keeps it polling.
    if (helper && compareVersions(answer.version, wanted) >= 0) {
      return helperWaitResult{answer.version, true};
    }
    if (Clock::now() >= deadline) {
      // The version is kept only when the last probe found a helper, even an older one, so the
      // caller can report what serves.
      return helperWaitResult{helper ? answer.version : std::string(), false};
    }
    // An ended context gives an empty version with found false.
    if (context.waitFor(timings.probePause)) return helperWaitResult{};
  }
}

namespace {

// After a failed wait for the port: another start of this program may have
// taken it meanwhile (two starts at once over an older helper). A helper of
// at least ownVersion serving now settles it as if it had served from the
// start; logs that and returns true.
bool currentHelperServes(const Context& context, std::string_view address,
                         std::string_view ownVersion, const Logger& logger,
                         const instanceTimings& timings) {
  const probeAnswer probe = probeHelper(context, address, timings);
  // A foreign answer or an older helper leaves the failure to the caller's own log line.
  if (probe.result != probeResult::helperFound ||
      compareVersions(probe.version, ownVersion) < 0) {
    return false;
  }
  logger.Printf("helper {} already serves {}; this {} exits",
                clip(probe.version), address, ownVersion);
  return true;
}

}  // namespace

acquireResult acquire(const Context& context, std::string_view address,
                      std::string_view ownVersion, std::string_view dataDir,
                      const Logger& logger, Clock::duration quitWait,
                      Clock::duration freeWait,
                      const instanceTimings& timings) {
  // A plain listen comes first; when it succeeds, nothing is probed and nothing is logged.
  Expected<std::unique_ptr<loopbackListener>> listener =
      listenLoopback(address);
  if (listener) {
    return acquireResult{std::move(*listener), acquireOutcome::outcomeServe};
  }
  // Kept for the conflict log line, because listener is reassigned below.
  const Error listenError = listener.error();

  const probeAnswer probe = probeHelper(context, address, timings);
  if (probe.result != probeResult::helperFound) {
    // A holder that is not a helper, such as one still closing, gets freeWait to release the port.
    listener = waitListen(context, address, freeWait, timings);
    if (listener) {
      return acquireResult{std::move(*listener), acquireOutcome::outcomeServe};
    }
    // A second start may have taken the port during the wait, so a current helper there counts as
    // success.
    if (currentHelperServes(context, address, ownVersion, logger, timings)) {
      return acquireResult{nullptr, acquireOutcome::outcomeHelperCurrent};
    }
    logger.Printf("port {} is held by another program: {} ({})", address,
                  listenError, probe.error);
    return acquireResult{nullptr, acquireOutcome::outcomePortConflict};
  }

  // The version is another process's text: clipped like any outside value.
  const std::string version = clip(probe.version);
  // The raw version is compared; the clipped copy is only for the log.
  if (compareVersions(probe.version, ownVersion) >= 0) {
    logger.Printf("helper {} already serves {}; this {} exits", version,
                  address, ownVersion);
    return acquireResult{nullptr, acquireOutcome::outcomeHelperCurrent};
  }
  // A missing token becomes the stop error, so no quit is sent and the older helper keeps serving,
  // as it does after errPrintingActive.
  const Expected<std::string> token = readToken(dataDir);
  const Error stopError =
      token ? requestQuit(context, address, *token, timings) : token.error();
  if (stopError) {
    logger.Printf("older helper {} keeps serving (could not stop it: {})",
                  version, stopError);
    return acquireResult{nullptr, acquireOutcome::outcomeHelperKept};
  }
  // The quit was accepted; the helper gets up to quitWait to release the port.
  listener = waitListen(context, address, quitWait, timings);
  if (!listener) {
    // Another start may have won the port while the older helper was leaving.
    if (currentHelperServes(context, address, ownVersion, logger, timings)) {
      return acquireResult{nullptr, acquireOutcome::outcomeHelperCurrent};
    }
    logger.Printf(
        "older helper {} was asked to stop but the port stayed busy: {}",
        version, listener.error());
    return acquireResult{nullptr, acquireOutcome::outcomePortConflict};
  }
  logger.Printf("replaced helper {}", version);
  return acquireResult{std::move(*listener), acquireOutcome::outcomeServe};
}
