/*
 * Tests the admission, drain and quit control of Server, both through admitPrint, finishPrint and
 * drainPrints directly and through ServeHTTP with fake requests. A manualTimer replaces the drain
 * timer so that a wait ends only when the test cancels it. Tests that must block start the drain
 * or quit on a thread, then spin on draining() until admission is closed before acting. The last
 * test checks the session work count, which all servers share.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/alloc_failure_test.h"
#include "http/api.h"
#include "http/api_fakes_test.h"
#include "platform/session_end.h"

namespace {

using namespace apitest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The TokenRefused cases derive their near misses from these 64 characters, so any change here
// changes them too.
constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A drain timer that the test ends by hand.
struct manualTimer {
  // Handed out on every drainTimer call, so cancelling it ends a pending drain as if the wait
  // limit had passed.
  Context expiry = Context::background().withCancel();
  void install(Server& server) {
    // The lambda captures this, so the manualTimer must outlive every drain of the server it is
    // installed on.
    server.drainTimer = [this](Server::Duration) { return expiry; };
  }
};

bool draining(Server& server) {
  // Takes jobsMu because drainPrints sets the flag on another thread; true means admission is
  // already closed.
  std::lock_guard lock(server.jobsMu);
  return server.draining;
}

fakeRequest quitRequest(std::string_view token) {
  fakeRequest request("POST", "/v1/control/quit");
  request.headers.add("X-Morvane-Control", token);
  return request;
}

// The drain blocks on one admitted job. When finishPrint drops the count to zero it cancels
// drainDone, and the drain returns true.
TEST(ApiDrainTest, AdmissionStates) {
  auto server = testServer(std::make_shared<scriptedBackend>(), Logger());
  manualTimer timer;
  timer.install(*server);

  ASSERT_TRUE(server->admitPrint());
  bool drained = false;
  std::thread drain(
      [&] { drained = server->drainPrints(Context::background()); });
  while (!draining(*server)) std::this_thread::yield();  // draining
  EXPECT_FALSE(server->admitPrint());
  // A second drain does not wait and does not succeed while jobs remain.
  EXPECT_FALSE(server->drainPrints(Context::background()));
  server->finishPrint();  // the last job: drained
  drain.join();
  EXPECT_TRUE(drained);
  // After a successful drain, settle leaves draining set, so admission stays closed and a later
  // drain reports drainDone as done.
  EXPECT_FALSE(server->admitPrint());
  EXPECT_TRUE(server->drainPrints(Context::background()));
}

TEST(ApiDrainTest, FailedDrainReopensAdmission) {
  auto server = testServer(std::make_shared<scriptedBackend>(), Logger());
  // With one job still held, settle reopens admission and clears drainDone, whichever context ends
  // the wait.
  for (bool byTimer : {true, false}) {
    manualTimer timer;
    timer.install(*server);
    ASSERT_TRUE(server->admitPrint());
    const Context waiter = Context::background().withCancel();
    bool drained = true;
    std::thread drain([&] { drained = server->drainPrints(waiter); });
    while (!draining(*server)) std::this_thread::yield();
    if (byTimer) {
      timer.expiry.cancel();
    } else {
      waiter.cancel();  // the client asking to quit went away
    }
    drain.join();
    EXPECT_FALSE(drained);
    EXPECT_FALSE(server->draining);
    EXPECT_FALSE(server->drainDone.has_value());
    EXPECT_TRUE(server->admitPrint());
    // The two finishes balance the job admitted at the start of the round and the one at 176, so
    // the next round starts from zero jobs.
    server->finishPrint();
    server->finishPrint();
  }
}

// Memory that runs out as a drain begins ends the drain with admission open
// again, whether jobs were admitted or not; the quit request gets a 500.
TEST(ApiDrainTest, OutOfMemoryInADrainLeavesAdmissionOpen) {
  constexpr size_t kLargest = 1 << 20;  // larger blocks cannot be had
  for (int jobs : {0, 1}) {
    auto server = testServer(std::make_shared<scriptedBackend>(), Logger(),
                             std::string(kToken));
    server->drainTimer = [](Server::Duration wait) {
      const std::string bookkeeping(2 * kLargest, 'x');
      // The string size is 2097152, which is even, so the added term is zero and the timeout is
      // exactly wait.
      return Context::background().withTimeout(
          wait + std::chrono::nanoseconds(bookkeeping.size() % 2));
    };
    // With zero jobs, drainDone is cancelled before the timer is made, yet the drain still fails
    // because settle sees that the wait never finished.
    for (int i = 0; i < jobs; ++i) ASSERT_TRUE(server->admitPrint());
    fakeRequest request = quitRequest(kToken);
    fakeResponse response;
    {
      failAllocationsOver fail(kLargest);
      server->ServeHTTP(response, request);
    }
    EXPECT_EQ(response.status, 500) << jobs << " jobs";
    EXPECT_FALSE(draining(*server)) << jobs << " jobs";
    EXPECT_FALSE(server->Quit().done()) << jobs << " jobs";
    EXPECT_TRUE(server->admitPrint()) << jobs << " jobs";
  }
}

// jobs is 0, so drainDone is cancelled before waitFirst and the wait returns without the timer
// ever expiring.
TEST(ApiDrainTest, DrainWithNothingAdmittedSucceedsAtOnce) {
  auto server = testServer(std::make_shared<scriptedBackend>(), Logger());
  manualTimer timer;  // never expires
  timer.install(*server);
  EXPECT_TRUE(server->drainPrints(Context::background()));
}

struct TokenCase {
  std::string name;
  std::string serverToken;
  std::optional<std::string> header;
};

TEST(ApiQuitTest, TokenRefused) {
  const std::string token(kToken);
  std::string changed = token;
  // 'X' cannot occur in kToken, so position 40 surely differs while the length stays 64.
  changed[40] = 'X';
  const TokenCase cases[] = {
      {"no header", token, std::nullopt},
      {"one character changed", token, changed},
      {"one character more", token, token + "0"},
      {"one character less", token, token.substr(1)},
      {"upper case", token, "0123456789ABCDEF" + token.substr(16)},
      {"server without token", "", ""},
  };
  // The token check runs before drainPrints, so every refusal leaves quit pending and admission
  // open.
  for (const TokenCase& c : cases) {
    logLines log;
    auto server = testServer(std::make_shared<scriptedBackend>(), log.logger(),
                             c.serverToken);
    fakeRequest request("POST", "/v1/control/quit");
    if (c.header) request.headers.add("X-Morvane-Control", *c.header);
    fakeResponse response;
    server->ServeHTTP(response, request);
    EXPECT_EQ(response.status, 403) << c.name;
    EXPECT_EQ(response.body,
              "{\"ok\":false,\"error\":{\"code\":\"TOKEN_REFUSED\"}}\n")
        << c.name;
    EXPECT_THAT(log.lines(),
                ElementsAre("refused control request code=TOKEN_REFUSED"))
        << c.name;
    EXPECT_FALSE(server->Quit().done()) << c.name;
    EXPECT_TRUE(server->admitPrint()) << c.name;
  }
}

TEST(ApiQuitTest, QuitWhileIdle) {
  logLines log;
  auto server = testServer(std::make_shared<scriptedBackend>(), log.logger(),
                           std::string(kToken));
  for (int i = 0; i < 2; ++i) {
    fakeRequest request = quitRequest(kToken);
    fakeResponse response;
    // The second quit finds draining set and drainDone done, so it also gets 200; call_once keeps
    // quit from being cancelled twice.
    server->ServeHTTP(response, request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"ok\":true}\n");
    EXPECT_TRUE(server->Quit().done());
  }
  EXPECT_THAT(log.lines(),
              ElementsAre("quit requested through the control endpoint",
                          "quit requested through the control endpoint"));
  // Drained for good: no print is admitted any more.
  fakeRequest print = printRequestFor(R"({"printer":"P","data":"aGk="})");
  fakeResponse refused;
  server->ServeHTTP(refused, print);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(log.lines().size(), 2u);  // the refusal is not logged
}

// A quit waits for the admitted print and its reply; prints sent meanwhile
// are refused, while a bad body keeps its own code.
TEST(ApiQuitTest, QuitWaitsForThePrint) {
  logLines log;
  auto backend = std::make_shared<scriptedBackend>();
  heldPrints held(*backend);
  auto server = testServer(backend, log.logger(), std::string(kToken));
  fakeRequest print = printRequestFor(R"({"printer":"P","data":"aGk="})");
  fakeResponse printed;
  std::thread printing([&] { server->ServeHTTP(printed, print); });
  // Waiting here ensures the print is admitted and inside the backend before the quit, so the
  // drain has a job to wait for.
  backend->waitStarted(1);

  fakeRequest quit = quitRequest(kToken);
  fakeResponse quitReply;
  std::thread quitting([&] { server->ServeHTTP(quitReply, quit); });
  while (!draining(*server)) std::this_thread::yield();

  fakeRequest second = printRequestFor(R"({"printer":"Q","data":"aGk="})");
  fakeResponse secondReply;
  server->ServeHTTP(secondReply, second);
  EXPECT_EQ(secondReply.status, 502);
  fakeRequest bad = printRequestFor(R"({"printer":"Q"})");
  fakeResponse badReply;
  server->ServeHTTP(badReply, bad);
  EXPECT_EQ(badReply.status, 400);

  // A second quit is refused at once while the first one waits.
  fakeRequest again = quitRequest(kToken);
  fakeResponse againReply;
  server->ServeHTTP(againReply, again);
  // The drain is already under way and drainDone is not yet done, so drainPrints returns false at
  // once. That logs the refusal line seen below.
  EXPECT_EQ(againReply.status, 503);
  EXPECT_EQ(againReply.body,
            "{\"ok\":false,\"error\":{\"code\":\"PRINT_DRAIN_BUSY\"}}\n");
  // No reply has been sent, so the first quit is still waiting.
  EXPECT_EQ(quitReply.sends, 0);

  // Letting the print finish makes finishPrint cancel drainDone, which ends the first quit's wait
  // with a successful drain.
  held.release();
  printing.join();
  quitting.join();
  EXPECT_EQ(printed.status, 200);
  EXPECT_EQ(quitReply.status, 200);
  EXPECT_TRUE(server->Quit().done());
  EXPECT_THAT(log.lines(),
              ElementsAre("print refused code=BAD_REQUEST: no data",
                          "quit refused: admitted printing did not drain "
                          "within the wait limit",
                          "quit requested through the control endpoint"));
}

TEST(ApiQuitTest, DrainBusy) {
  for (bool clientLeaves : {false, true}) {
    logLines log;
    auto server = testServer(std::make_shared<scriptedBackend>(), log.logger(),
                             std::string(kToken));
    manualTimer timer;
    timer.install(*server);
    ASSERT_TRUE(server->admitPrint());
    fakeRequest quit = quitRequest(kToken);
    fakeResponse reply;
    std::thread quitting([&] { server->ServeHTTP(reply, quit); });
    while (!draining(*server)) std::this_thread::yield();
    // Cancelling the request context ends waitFirst just as the timer does. Either way one job
    // remains, so the reply is 503.
    if (clientLeaves) {
      quit.requestContext.cancel();
    } else {
      timer.expiry.cancel();
    }
    quitting.join();
    EXPECT_EQ(reply.status, 503);
    EXPECT_FALSE(server->Quit().done());
    EXPECT_THAT(log.lines(), ElementsAre("quit refused: admitted printing "
                                         "did not drain within the wait "
                                         "limit"));
    EXPECT_TRUE(server->admitPrint());  // admission is open again
  }
}

}  // namespace

// The end of the user's session waits exactly while prints are admitted:
// two servers' jobs count together, a refused admission counts nothing, and
// the session is told once, when the last job ends.
TEST(ApiDrainTest, AdmittedPrintsHoldTheSessionEnd) {
  auto first = testServer(std::make_shared<scriptedBackend>(), Logger());
  auto second = testServer(std::make_shared<scriptedBackend>(), Logger());
  int idleCalls = 0;
  onSessionWorkIdle([&] { ++idleCalls; });
  // The count is process-wide, so it is compared against its value at the start rather than
  // against zero.
  const int before = sessionWorkRunning();

  ASSERT_TRUE(first->admitPrint());
  ASSERT_TRUE(second->admitPrint());
  EXPECT_EQ(sessionWorkRunning(), before + 2);
  manualTimer timer;
  timer.install(*second);
  timer.expiry.cancel();
  // The expiry is cancelled before the call, so the drain fails at once with one job left and
  // reopens admission. The session count does not change.
  EXPECT_FALSE(second->drainPrints(Context::background()));
  first->finishPrint();
  EXPECT_EQ(sessionWorkRunning(), before + 1);
  EXPECT_EQ(idleCalls, 0);

  second->finishPrint();
  EXPECT_EQ(sessionWorkRunning(), before);
  // The idle callback fires only when the count falls to zero, which here happens only if nothing
  // else was running at the start.
  EXPECT_EQ(idleCalls, before == 0 ? 1 : 0);
  // Draining: the refused print never counts.
  EXPECT_TRUE(second->drainPrints(Context::background()));
  // admitPrint returns before sessionWorkBegins when draining, so the refused print adds nothing
  // to the count.
  EXPECT_FALSE(second->admitPrint());
  EXPECT_EQ(sessionWorkRunning(), before);
  // The callback captures idleCalls by reference, so it is cleared before that variable goes out
  // of scope.
  onSessionWorkIdle(nullptr);
}
