/*
 * Tests of how a starting helper settles its loopback port. probeHelper sends one GET /v1/hello
 * and sorts the reply into helperFound or portForeign, and checkPort adds portFree when nothing
 * listens. requestQuit posts /v1/control/quit with a token, and stopHelper reads that token from a
 * data folder, asks, then waits for the port. waitListen and waitForHelper retry with pauses until
 * a time limit or cancellation, and acquire joins these steps into one outcome and at most one log
 * line. Each httpPeer answers from a script on a port of its own and records every request, so
 * tests check both what came back and what was sent.
 */
#include "helper/instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/files.h"
#include "http/api.h"
#include "http/api_fakes_test.h"
#include "http/http_peer_test.h"
#include "platform/temp_dir_test.h"
#include "print/replies.h"

namespace {

using namespace std::chrono_literals;

// Written to data folders by writeToken for stopHelper and acquire to read, and passed straight to
// requestQuit.
const std::string kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The real limits, with short pauses so the waits try often.
instanceTimings testTimings() {
  // At 20ms between tries, a 100ms wait still gets about five attempts to listen or probe.
  instanceTimings timings;
  timings.listenPause = 20ms;
  timings.probePause = 20ms;
  return timings;
}

// For peers that never answer: the probe gives up soon.
instanceTimings shortProbe() {
  instanceTimings timings = testTimings();
  // A silent peer now fails the probe after 300ms with a deadline error, keeping such tests short.
  timings.probe = 300ms;
  return timings;
}

// The app member decides whether a peer counts as a helper; api, os and arch are filled in so the
// body reads like a real hello.
std::string helloBody(std::string_view app, std::string_view version) {
  return R"({"app":")" + std::string(app) + R"(","api":1,"version":")" +
         std::string(version) + R"(","os":"windows","arch":"386"})";
}

peerReply helloReplyOf(std::string_view version) {
  return peerReply{httpAnswer(200, "OK", helloBody(kAppName, version))};
}

// As StopHelperTest shows, with the third member true the peer lets go of its port after agreeing,
// while kQuitAgreedButStays agrees and keeps it busy.
const peerReply kQuitAgreed{httpAnswer(200, "OK", R"({"ok":true})"), false,
                            true};
const peerReply kQuitAgreedButStays{httpAnswer(200, "OK", R"({"ok":true})")};
const peerReply kTokenRefused{httpAnswer(
    403, "Forbidden", R"({"ok":false,"error":{"code":"TOKEN_REFUSED"}})")};
// A 503 with this code and ok false is the refusal that requestQuit turns into errPrintingActive;
// other 503 bodies stay plain refusals.
const peerReply kDrainBusy{
    httpAnswer(503, "Service Unavailable",
               R"({"ok":false,"error":{"code":"PRINT_DRAIN_BUSY"}})")};

// A running helper of the given version that answers a quit request with
// quitReply.
httpPeer::Answer helper(std::string version, peerReply quitReply = {}) {
  // Any other target gets 404, so a request to an unexpected path shows up as a failed probe or
  // quit.
  return [version, quitReply](const peerRequest& request) {
    if (request.target == "/v1/hello") return helloReplyOf(version);
    if (request.target == "/v1/control/quit") return quitReply;
    return peerReply{httpAnswer(404, "Not Found", "")};
  };
}

httpPeer::Answer always(peerReply reply) {
  return [reply](const peerRequest&) { return reply; };
}

// Reads back the port the system chose for a listener bound to port 0.
std::string addressOf(const loopbackListener& listener) {
  boost::system::error_code ec;
  return "127.0.0.1:" +
         std::to_string(listener.acceptor.local_endpoint(ec).port());
}

// Binds and drops the listener at once, so the check does not keep the port.
bool canListen(const std::string& address) {
  return listenLoopback(address).has_value();
}

// Gives requests as "METHOD target", e.g. {"GET /v1/hello", "POST /v1/control/quit"}, to compare
// the whole sequence a peer saw.
std::vector<std::string> targetsOf(const httpPeer& peer) {
  std::vector<std::string> targets;
  for (const peerRequest& request : peer.requests()) {
    targets.push_back(request.method + " " + request.target);
  }
  return targets;
}

TEST(ProbeTest, HelperAnswersWithItsVersion) {
  // Versions come back as sent, "dev" and the empty string too; the probe does not parse them.
  for (const char* version : {"1.1.4", "1.1.3", "dev", ""}) {
    httpPeer peer(helper(version));
    const probeAnswer answer =
        probeHelper(Context::background(), peer.address(), testTimings());
    EXPECT_EQ(answer.result, probeResult::helperFound) << version;
    EXPECT_EQ(answer.version, version);
    EXPECT_FALSE(answer.error) << answer.error.message();

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/hello");
    // The probe sends Host as the address it dials and no Origin header.
    EXPECT_EQ(requests[0].header("Host"), peer.address());
    EXPECT_TRUE(requests[0].values("Origin").empty());
  }
}

TEST(ProbeTest, WhatIsNotAHelperIsForeign) {
  // 200 characters; the expected error quotes only the first 120, then an ellipsis.
  const std::string app200(200, 'a');
  // An app string of 100000 characters runs past what the probe reads, so decoding ends with
  // incomplete JSON; helloThenSpace ends its value before that point and still counts as a helper.
  const std::string longValue =
      R"({"app":")" + std::string(100000, 'a') + "\"}";
  const std::string helloThenSpace =
      helloBody(kAppName, "1.1.4") + std::string(100000, ' ');
  const struct {
    const char* name;
    std::string reply;
    std::string wantError;  // empty: a helper answered
  } cases[] = {
      {"another application", httpAnswer(200, "OK", helloBody("other", "1.0")),
       R"(hello from "other")"},
      {"no app member", httpAnswer(200, "OK", R"({"name":"x"})"),
       R"(hello from "")"},
      {"app of another case",
       httpAnswer(200, "OK", helloBody("Morvane-Quillet", "1.1.4")),
       R"(hello from "Morvane-Quillet")"},
      {"long app", httpAnswer(200, "OK", helloBody(app200, "1")),
       "hello from \"" + app200.substr(0, 120) + "…\""},
      {"unknown members are ignored",
       httpAnswer(200, "OK",
                  R"({"extra":{"a":[1,2]},"app":"morvane-quillet",)"
                  R"("version":"1.1.4"})"),
       ""},
      {"only the first value counts",
       httpAnswer(200, "OK", helloBody(kAppName, "1.1.4") + "<html>"), ""},
      {"the value ends within the limit", httpAnswer(200, "OK", helloThenSpace),
       ""},
      {"not found", httpAnswer(404, "Not Found", "{}"),
       "hello answered 404 Not Found"},
      {"a redirect is not followed",
       httpAnswer(302, "Found", "", "Location: /v1/hello2\r\n"),
       "hello answered 302 Found"},
      {"no reason phrase", httpAnswer(500, "", ""), "hello answered 500"},
      {"html", httpAnswer(200, "OK", "<html><body>hi</body></html>"),
       "hello: json: syntax error"},
      {"empty body", httpAnswer(200, "OK", ""), "hello: json: "},
      {"an array", httpAnswer(200, "OK", "[1,2]"),
       "hello: json: cannot read array into an object"},
      {"a member of the wrong type",
       httpAnswer(200, "OK",
                  R"({"app":"morvane-quillet","api":"one","version":"1"})"),
       "hello: json: cannot read string into field \"api\""},
      {"value cut off at the limit", httpAnswer(200, "OK", longValue),
       "hello: json: incomplete JSON"},
  };
  // The app name must match kAppName exactly, letter case included; text after the first JSON
  // value is ignored; a non-200 status, redirect included, is foreign. Every foreign case has an
  // empty version and exactly one request, so nothing is retried or followed.
  for (const auto& c : cases) {
    httpPeer peer(always(peerReply{c.reply}));
    const probeAnswer answer =
        probeHelper(Context::background(), peer.address(), testTimings());
    if (c.wantError.empty()) {
      EXPECT_EQ(answer.result, probeResult::helperFound) << c.name;
      EXPECT_EQ(answer.version, "1.1.4") << c.name;
      EXPECT_FALSE(answer.error) << c.name << ": " << answer.error.message();
      continue;
    }
    EXPECT_EQ(answer.result, probeResult::portForeign) << c.name;
    EXPECT_EQ(answer.version, "") << c.name;
    EXPECT_TRUE(answer.error.message().starts_with(c.wantError))
        << c.name << ": " << answer.error.message();
    EXPECT_EQ(peer.requests().size(), 1u) << c.name;
  }
}

TEST(ProbeTest, NoAnswerIsForeign) {
  // Not HTTP, hung up without a word, silent, nothing listening.
  httpPeer notHttp(always(peerReply{"SSH-2.0-OpenSSH_9.2\r\n"}));
  httpPeer hangsUp(always(peerReply{}));
  // The peer accepts but never answers, so the read fails at the 300ms probe limit as a deadline.
  httpPeer silent(always(silentReply()));
  for (const std::string& address :
       {notHttp.address(), hangsUp.address(), silent.address()}) {
    const probeAnswer answer =
        probeHelper(Context::background(), address, shortProbe());
    EXPECT_EQ(answer.result, probeResult::portForeign) << address;
    EXPECT_TRUE(
        answer.error.message().starts_with("read reply from " + address + ": "))
        << answer.error.message();
  }
  const probeAnswer silentAnswer =
      probeHelper(Context::background(), silent.address(), shortProbe());
  EXPECT_TRUE(silentAnswer.error.is(errDeadlineExceeded))
      << silentAnswer.error.message();

  // Nothing listens at freeAddress, so the error names the connect step instead of the read.
  const std::string nobody = freeAddress();
  const probeAnswer refused =
      probeHelper(Context::background(), nobody, shortProbe());
  EXPECT_EQ(refused.result, probeResult::portForeign);
  EXPECT_TRUE(refused.error.message().starts_with("connect " + nobody + ": "))
      << refused.error.message();
}

// The port is bound but nothing ever answers, so the probe ends at its deadline instead of being
// refused.
TEST(ProbeTest, HeldButNeverAnsweringListenerIsForeign) {
  auto holder = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(holder.has_value());
  const std::string address = addressOf(**holder);
  const probeAnswer answer =
      probeHelper(Context::background(), address, shortProbe());
  EXPECT_EQ(answer.result, probeResult::portForeign);
  EXPECT_TRUE(answer.error.is(errDeadlineExceeded)) << answer.error.message();
}

// The canceller waits until the peer has the request, so cancelling hits the probe while it reads
// the reply; errCanceled, not a deadline, proves the context ended it.
TEST(ProbeTest, CancellingTheContextEndsTheProbe) {
  httpPeer silent(always(silentReply()));
  const Context context = Context::background().withCancel();
  std::thread canceller([&] {
    while (silent.requests().empty()) std::this_thread::sleep_for(10ms);
    context.cancel();
  });
  // The limits stay long: only the cancellation can end this probe soon.
  const probeAnswer answer =
      probeHelper(context, silent.address(), testTimings());
  canceller.join();
  EXPECT_EQ(answer.result, probeResult::portForeign);
  EXPECT_TRUE(answer.error.is(errCanceled)) << answer.error.message();
}

// checkPort finds the port free without keeping it: canListen succeeds afterwards.
TEST(CheckPortTest, FreeHelperOrForeign) {
  const std::string nobody = freeAddress();
  const probeAnswer free =
      checkPort(Context::background(), nobody, testTimings());
  EXPECT_EQ(free.result, probeResult::portFree);
  EXPECT_EQ(free.version, "");
  EXPECT_FALSE(free.error);
  EXPECT_TRUE(canListen(nobody)) << "the port is left free";

  httpPeer running(helper("1.1.5"));
  const probeAnswer found =
      checkPort(Context::background(), running.address(), testTimings());
  EXPECT_EQ(found.result, probeResult::helperFound);
  EXPECT_EQ(found.version, "1.1.5");

  auto holder = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(holder.has_value());
  const probeAnswer held =
      checkPort(Context::background(), addressOf(**holder), shortProbe());
  EXPECT_EQ(held.result, probeResult::portForeign);
  EXPECT_TRUE(held.error);
}

// The message must match exactly. Only the PRINT_DRAIN_BUSY code with ok false yields
// errPrintingActive, even past 200000 spaces of body; a 503 saying ok true stays a plain refusal,
// and a redirect is not followed.
TEST(RequestQuitTest, AnswersOfTheHelper) {
  const struct {
    const char* name;
    peerReply reply;
    std::string wantError;  // empty: agreed
  } cases[] = {
      {"agreed", kQuitAgreedButStays, ""},
      {"agreed without a body", peerReply{httpAnswer(200, "OK", "")}, ""},
      {"token refused", kTokenRefused, "quit refused: 403 Forbidden"},
      {"prints do not drain", kDrainBusy, "admitted printing is still active"},
      {"503 with another code",
       peerReply{httpAnswer(503, "Service Unavailable",
                            R"({"ok":false,"error":{"code":"PRINT_FAILED"}})")},
       "quit refused: 503 Service Unavailable"},
      {"503 that says ok",
       peerReply{
           httpAnswer(503, "Service Unavailable",
                      R"({"ok":true,"error":{"code":"PRINT_DRAIN_BUSY"}})")},
       "quit refused: 503 Service Unavailable"},
      {"503 without JSON",
       peerReply{httpAnswer(503, "Service Unavailable", "busy")},
       "quit refused: 503 Service Unavailable"},
      {"503 with the code in a long body",
       peerReply{
           httpAnswer(503, "Service Unavailable",
                      R"({"ok":false,"error":{"code":"PRINT_DRAIN_BUSY"}})" +
                          std::string(200000, ' '))},
       "admitted printing is still active"},
      {"redirect",
       peerReply{httpAnswer(307, "Temporary Redirect", "",
                            "Location: /v1/control/quit2\r\n")},
       "quit refused: 307 Temporary Redirect"},
      {"not found", peerReply{httpAnswer(404, "Not Found", "")},
       "quit refused: 404 Not Found"},
  };
  for (const auto& c : cases) {
    httpPeer peer(helper("1.1.3", c.reply));
    const Error error = requestQuit(Context::background(), peer.address(),
                                    kToken, testTimings());
    EXPECT_EQ(error.message(), c.wantError) << c.name;
    // Requires the sentinel to survive as an error identity, not just as matching text.
    EXPECT_EQ(error.is(errPrintingActive),
              c.wantError == errPrintingActive.message())
        << c.name;

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/control/quit");
    // values lists every occurrence, so this checks the token header is sent exactly once.
    EXPECT_EQ(requests[0].values("X-Morvane-Control"),
              std::vector<std::string>{kToken});
    EXPECT_EQ(requests[0].header("Host"), peer.address());
    EXPECT_TRUE(requests[0].values("Origin").empty());
  }
}

TEST(RequestQuitTest, NoAnswer) {
  const std::string nobody = freeAddress();
  const Error refused =
      requestQuit(Context::background(), nobody, kToken, testTimings());
  EXPECT_TRUE(refused.message().starts_with("connect " + nobody + ": "))
      << refused.message();

  // A helper that never answers is given up at the reply-header limit.
  httpPeer silent(always(silentReply()));
  instanceTimings timings = testTimings();
  // The error names only the middle of these three limits, 200ms, as the reply-header limit.
  timings.quitClient = {1s, 200ms, 5s};
  const Error late =
      requestQuit(Context::background(), silent.address(), kToken, timings);
  EXPECT_EQ(late.message(), "read reply from " + silent.address() +
                                ": no reply headers within 200ms");
}

// stopHelper returns an empty Error once the helper agreed and its port could be bound within the
// given wait.
TEST(StopHelperTest, TokenQuitAndPort) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kToken));

  // Agrees and lets go of the port.
  httpPeer leaving(helper("1.1.3", kQuitAgreed));
  const std::string address = leaving.address();
  EXPECT_FALSE(stopHelper(Context::background(), address, data.path(), 5s,
                          testTimings()));
  EXPECT_EQ(leaving.requests().size(), 1u);
  EXPECT_TRUE(canListen(address)) << "the port is left free";

  // Agrees but keeps the port.
  httpPeer staying(helper("1.1.3", kQuitAgreedButStays));
  // With 100ms to wait and the port still held, the error wraps the failed listen and keeps
  // errAddressInUse.
  const Error busy = stopHelper(Context::background(), staying.address(),
                                data.path(), 100ms, testTimings());
  EXPECT_EQ(busy.message(), "port still busy: listen tcp " + staying.address() +
                                ": address already in use");
  EXPECT_TRUE(busy.is(errAddressInUse));

  // Refuses while printing: the sentinel stays recognisable.
  httpPeer printing(helper("1.1.3", kDrainBusy));
  const Error active = stopHelper(Context::background(), printing.address(),
                                  data.path(), 5s, testTimings());
  EXPECT_TRUE(active.is(errPrintingActive)) << active.message();
}

// A missing folder, malformed token or missing token file each ends stopHelper before any request;
// for the missing file only the prefix is checked, the rest being the read error.
TEST(StopHelperTest, WithoutATokenNothingIsAsked) {
  TempDir malformed;
  ASSERT_FALSE(writeToken(malformed.path(), "not a token"));
  TempDir missing;
  const struct {
    std::string dir;
    std::string wantError;
  } cases[] = {
      {"", "control token: no data folder"},
      {malformed.path(), "control token: control.token is malformed"},
      {missing.path(), "control token: "},
  };
  for (const auto& c : cases) {
    httpPeer peer(helper("1.1.3", kQuitAgreed));
    const Error error = stopHelper(Context::background(), peer.address(), c.dir,
                                   1s, testTimings());
    EXPECT_TRUE(error.message().starts_with(c.wantError)) << error.message();
    EXPECT_TRUE(peer.requests().empty()) << c.dir;
  }
}

// The holder closes after 200ms; trying every 20ms, waitListen binds the same address well within
// its 10s.
TEST(WaitListenTest, TakesThePortWhenItComesFree) {
  auto holder = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(holder.has_value());
  const std::string address = addressOf(**holder);
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    boost::system::error_code ec;
    (*holder)->acceptor.close(ec);
  });
  auto listener =
      waitListen(Context::background(), address, 10s, testTimings());
  release.join();
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  EXPECT_TRUE((*listener)->acceptor.is_open());
  EXPECT_EQ(addressOf(**listener), address);
}

// A wait that runs out and a single try with 0s both end with errAddressInUse; cancelling ends
// even a one-hour wait, with errCanceled.
TEST(WaitListenTest, GivesUpAfterTheWaitOrWhenTheContextEnds) {
  auto holder = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(holder.has_value());
  const std::string address = addressOf(**holder);

  const auto timedOut =
      waitListen(Context::background(), address, 100ms, testTimings());
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_TRUE(timedOut.error().is(errAddressInUse));

  // A single attempt with no wait at all.
  const auto once =
      waitListen(Context::background(), address, 0s, testTimings());
  EXPECT_TRUE(once.error().is(errAddressInUse));

  const Context context = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    context.cancel();
  });
  const auto cancelled = waitListen(context, address, 1h, testTimings());
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().is(errCanceled)) << cancelled.error().message();
}

// Found needs at least the wanted version: 1.1.5 passes, while pre-release 1.1.4-rc.1 ranks below
// 1.1.4, so probing repeats until 1s runs out and the last version seen is returned.
TEST(WaitForHelperTest, WaitsForTheWantedVersion) {
  httpPeer newer(helper("1.1.5"));
  const helperWaitResult found = waitForHelper(
      Context::background(), newer.address(), "1.1.4", 5s, testTimings());
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.version, "1.1.5");

  httpPeer older(helper("1.1.4-rc.1"));
  const helperWaitResult tooOld = waitForHelper(
      Context::background(), older.address(), "1.1.4", 1s, testTimings());
  EXPECT_FALSE(tooOld.found);
  EXPECT_EQ(tooOld.version, "1.1.4-rc.1");
  EXPECT_GE(older.requests().size(), 2u) << "probed again after a pause";

  const helperWaitResult nobody = waitForHelper(
      Context::background(), freeAddress(), "1.1.4", 100ms, testTimings());
  EXPECT_FALSE(nobody.found);
  EXPECT_EQ(nobody.version, "");
}

// On cancellation the version stays empty although the helper had answered 1.1.3.
TEST(WaitForHelperTest, EndsWhenTheContextEnds) {
  httpPeer older(helper("1.1.3"));
  const Context context = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    context.cancel();
  });
  const helperWaitResult result =
      waitForHelper(context, older.address(), "1.1.4", 1h, testTimings());
  canceller.join();
  EXPECT_FALSE(result.found);
  EXPECT_EQ(result.version, "");
}

// The two durations are how long to wait for the port after a quit (5s) and how long to wait for a
// port held by a non-helper (1s). A free port yields outcomeServe and the bound listener, with
// nothing logged.
TEST(AcquireTest, FreePortIsTakenSilently) {
  const std::string address = freeAddress();
  apitest::logLines log;
  acquireResult result = acquire(Context::background(), address, "1.1.4", "",
                                 log.logger(), 5s, 1s, testTimings());
  EXPECT_EQ(result.outcome, acquireOutcome::outcomeServe);
  ASSERT_TRUE(result.listener);
  EXPECT_EQ(addressOf(*result.listener), address);
  EXPECT_FALSE(canListen(address)) << "the caller holds the port";
  EXPECT_TRUE(log.lines().empty());
}

// A leading v and build metadata do not lower the version, and a pre-release of a higher version
// still counts as newer; such helpers are only sent hello.
TEST(AcquireTest, EqualOrNewerHelperIsLeftAlone) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kToken));
  for (const char* version :
       {"1.1.4", "v1.1.4+build.2", "1.1.5-rc.1", "2.0.0"}) {
    httpPeer running(helper(version, kQuitAgreed));
    apitest::logLines log;
    const acquireResult result =
        acquire(Context::background(), running.address(), "1.1.4", data.path(),
                log.logger(), 5s, 1s, testTimings());
    EXPECT_EQ(result.outcome, acquireOutcome::outcomeHelperCurrent) << version;
    EXPECT_FALSE(result.listener);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"helper " + std::string(version) +
                                       " already serves " + running.address() +
                                       "; this 1.1.4 exits"});
    EXPECT_EQ(targetsOf(running), std::vector<std::string>{"GET /v1/hello"})
        << "nothing is asked of it";
  }
}

// A pre-release of our own version ranks below it, and versions that do not parse count as older;
// each is asked to quit with the token in the control header, and the freed port is taken.
TEST(AcquireTest, OlderHelperIsReplaced) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kToken));
  // A pre-release of the own version, and versions that do not parse.
  for (const char* version : {"1.1.4-rc.1", "1.1.3", "dev", ""}) {
    httpPeer running(helper(version, kQuitAgreed));
    const std::string address = running.address();
    apitest::logLines log;
    acquireResult result =
        acquire(Context::background(), address, "1.1.4", data.path(),
                log.logger(), 5s, 1s, testTimings());
    EXPECT_EQ(result.outcome, acquireOutcome::outcomeServe) << version;
    ASSERT_TRUE(result.listener);
    EXPECT_EQ(addressOf(*result.listener), address);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"replaced helper " +
                                                    std::string(version)});
    EXPECT_EQ(
        targetsOf(running),
        (std::vector<std::string>{"GET /v1/hello", "POST /v1/control/quit"}));
    EXPECT_EQ(running.requests().back().header(kControlHeader), kToken);
  }
}

// Each reason the quit failed lands in one log line; no listener is returned and the older helper
// stays listening.
TEST(AcquireTest, OlderHelperThatCannotBeStoppedKeepsServing) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kToken));
  TempDir malformed;
  ASSERT_FALSE(writeToken(malformed.path(), std::string(63, 'a')));
  const struct {
    const char* name;
    std::string dir;
    peerReply quitReply;
    std::string why;
  } cases[] = {
      {"no data folder", "", kQuitAgreed, "no data folder"},
      {"malformed token", malformed.path(), kQuitAgreed,
       "control.token is malformed"},
      {"token refused", data.path(), kTokenRefused,
       "quit refused: 403 Forbidden"},
      {"prints do not drain", data.path(), kDrainBusy,
       "admitted printing is still active"},
  };
  for (const auto& c : cases) {
    httpPeer running(helper("1.1.3", c.quitReply));
    apitest::logLines log;
    const acquireResult result =
        acquire(Context::background(), running.address(), "1.1.4", c.dir,
                log.logger(), 5s, 1s, testTimings());
    EXPECT_EQ(result.outcome, acquireOutcome::outcomeHelperKept) << c.name;
    EXPECT_FALSE(result.listener);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "older helper 1.1.3 keeps serving (could not stop it: " +
                  c.why + ")"})
        << c.name;
    EXPECT_TRUE(running.listening()) << c.name;
  }
}

// The helper agrees but holds the port past the 200ms stop wait, so acquire reports a conflict
// quoting the listen error.
TEST(AcquireTest, OlderHelperThatKeepsThePortIsAConflict) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kToken));
  httpPeer running(helper("1.1.4-rc.1", kQuitAgreedButStays));
  apitest::logLines log;
  const acquireResult result =
      acquire(Context::background(), running.address(), "1.1.4", data.path(),
              log.logger(), 200ms, 1s, testTimings());
  EXPECT_EQ(result.outcome, acquireOutcome::outcomePortConflict);
  EXPECT_FALSE(result.listener);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "older helper 1.1.4-rc.1 was asked to stop but the port "
                "stayed busy: listen tcp " +
                running.address() + ": address already in use"});
}

// Two starts at once over an older helper: the other start took the port
// while this one waited for it. What answers hello after the failed wait
// decides: a helper of at least our version ends this start as if that
// helper had served from the start; anything else stays a conflict.
TEST(AcquireTest, PortTakenByAnotherStartDuringTheWait) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kToken));
  const struct {
    std::string after;  // the version that answers once quit was asked
    acquireOutcome outcome;
    std::string line;
  } cases[] = {
      {"1.1.4", acquireOutcome::outcomeHelperCurrent,
       "helper 1.1.4 already serves {}; this 1.1.4 exits"},
      {"1.2.0", acquireOutcome::outcomeHelperCurrent,
       "helper 1.2.0 already serves {}; this 1.1.4 exits"},
      {"1.1.3", acquireOutcome::outcomePortConflict,
       "older helper 1.1.3 was asked to stop but the port stayed busy: "
       "listen tcp {}: address already in use"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> quitAsked{false};
    httpPeer running([&](const peerRequest& request) {
      if (request.target == "/v1/control/quit") {
        quitAsked = true;
        return kQuitAgreedButStays;
      }
      // Answers 1.1.3 until quit is asked, then c.after, as if another start had taken the port
      // meanwhile.
      return helloReplyOf(quitAsked ? c.after : "1.1.3");
    });
    apitest::logLines log;
    const acquireResult result =
        acquire(Context::background(), running.address(), "1.1.4", data.path(),
                log.logger(), 200ms, 1s, testTimings());
    EXPECT_EQ(result.outcome, c.outcome) << c.after;
    EXPECT_FALSE(result.listener) << c.after;
    std::string line = c.line;
    // Fills the {} placeholder with the peer's address.
    line.replace(line.find("{}"), 2, running.address());
    EXPECT_EQ(log.lines(), std::vector<std::string>{line}) << c.after;
  }
}

// The same after a wait for a port whose holder did not answer as a helper
// at first (it had the port but was not serving yet).
TEST(AcquireTest, HelperThatAnswersOnlyAfterTheFreeWaitIsCurrent) {
  std::atomic<int> hellos{0};
  httpPeer starting([&](const peerRequest&) {
    // Only the first hello gets 503, so the first probe finds a foreign holder; after the 200ms
    // free wait fails, the second probe finds 1.1.4.
    if (hellos++ == 0) return peerReply{httpAnswer(503, "Starting", "")};
    return helloReplyOf("1.1.4");
  });
  apitest::logLines log;
  const acquireResult result =
      acquire(Context::background(), starting.address(), "1.1.4", "",
              log.logger(), 5s, 200ms, testTimings());
  EXPECT_EQ(result.outcome, acquireOutcome::outcomeHelperCurrent);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "helper 1.1.4 already serves " +
                             starting.address() + "; this 1.1.4 exits"});
}

TEST(AcquireTest, AnotherProgramOnThePortIsAConflict) {
  // An empty app makes this peer foreign; after the 200ms free wait, the log joins the listen
  // error and the probe error in parentheses.
  httpPeer web(always(peerReply{httpAnswer(200, "OK", R"({"app":""})")}));
  apitest::logLines log;
  const acquireResult result =
      acquire(Context::background(), web.address(), "1.1.4", "", log.logger(),
              5s, 200ms, testTimings());
  EXPECT_EQ(result.outcome, acquireOutcome::outcomePortConflict);
  EXPECT_FALSE(result.listener);
  const std::string inUse =
      "listen tcp " + web.address() + ": address already in use";
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"port " + web.address() +
                                     " is held by another program: " + inUse +
                                     " (hello from \"\")"});

  // A listener that never answers.
  auto holder = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(holder.has_value());
  const std::string address = addressOf(**holder);
  apitest::logLines silentLog;
  const acquireResult silent =
      acquire(Context::background(), address, "1.1.4", "", silentLog.logger(),
              5s, 100ms, shortProbe());
  EXPECT_EQ(silent.outcome, acquireOutcome::outcomePortConflict);
  EXPECT_EQ(silentLog.lines(),
            std::vector<std::string>{
                "port " + address + " is held by another program: listen tcp " +
                address + ": address already in use (read reply from " +
                address + ": context deadline exceeded)"});
}

TEST(AcquireTest, PortLetGoDuringTheFreeWaitIsTakenSilently) {
  auto holder = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(holder.has_value());
  const std::string address = addressOf(**holder);
  // The holder closes at 500ms, inside the 10s free wait, so acquire binds the port and logs
  // nothing, as for a free port.
  std::thread release([&] {
    std::this_thread::sleep_for(500ms);
    boost::system::error_code ec;
    (*holder)->acceptor.close(ec);
  });
  apitest::logLines log;
  acquireResult result = acquire(Context::background(), address, "1.1.4", "",
                                 log.logger(), 5s, 10s, shortProbe());
  release.join();
  EXPECT_EQ(result.outcome, acquireOutcome::outcomeServe);
  EXPECT_TRUE(result.listener);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
