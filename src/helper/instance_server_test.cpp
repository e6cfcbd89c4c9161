// acquire against the program's own HTTP server: the probe, the quit
// request and the hand-over of the port between two real helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/files.h"
#include "helper/instance.h"
#include "http/api.h"
#include "http/api_fakes_test.h"
#include "http/http_server.h"
#include "platform/temp_dir_test.h"

namespace {

using namespace std::chrono_literals;

// A 64-character token that each helper below is started with; a data folder that holds the same
// token lets acquire's quit request be accepted.
const std::string kServerToken =
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// A helper of the given version serving on a port of its own until it
// quits or the test ends.
class runningHelper {
 public:
  runningHelper(std::string_view version, std::string token) {
    auto listener = listenLoopback("127.0.0.1:0");
    EXPECT_TRUE(listener.has_value()) << listener.error().message();
    // When binding fails the failure is already recorded, address stays empty and no thread
    // starts.
    if (!listener) return;
    boost::system::error_code ec;
    const int port = (*listener)->acceptor.local_endpoint(ec).port();
    address = "127.0.0.1:" + std::to_string(port);
    server = newServer(port, version, "windows", "386", {}, std::move(token),
                       std::make_shared<apitest::scriptedBackend>(), Logger());
    // The thread owns the listener; served is written only by this thread, so it is read after
    // join.
    thread_ = std::thread([this, owned = std::move(*listener)]() mutable {
      served = runHTTP(stop_, std::move(owned), server, Logger());
    });
  }
  // Joining here keeps the thread from outliving server and served, which it uses.
  ~runningHelper() { join(); }

  // Waits until serving has ended, asking for it first.
  void join() {
    // Cancelling stop_ first ends serving that has not ended by itself; a helper that already quit
    // has nothing left to cancel.
    stop_.cancel();
    if (thread_.joinable()) thread_.join();
  }

  std::string address;
  std::shared_ptr<Server> server;
  // Empty when runHTTP ended without an error, as after a quit on request.
  Error served;

 private:
  Context stop_ = Context::background().withCancel();
  std::thread thread_;
};

// The data folder holds the token the running helper was given, so acquire's quit request is
// accepted and the new start binds the very port the old helper let go.
TEST(AcquireServerTest, OlderHelperHandsOverThePort) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kServerToken));
  runningHelper older("1.1.3", kServerToken);
  apitest::logLines log;
  acquireResult result = acquire(Context::background(), older.address, "1.1.4",
                                 data.path(), log.logger(), 5s, 1s);
  EXPECT_EQ(result.outcome, acquireOutcome::outcomeServe);
  ASSERT_TRUE(result.listener);
  boost::system::error_code ec;
  EXPECT_EQ(result.listener->acceptor.local_endpoint(ec).port(),
            std::stoi(older.address.substr(older.address.find(':') + 1)));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"replaced helper 1.1.3"});
  older.join();
  EXPECT_FALSE(older.served)
      << "it stopped on request: " << older.served.message();
}

// No data folder is given: a helper of the same version is only probed, so no token is needed.
TEST(AcquireServerTest, CurrentHelperIsLeftServing) {
  runningHelper current("1.1.4", kServerToken);
  apitest::logLines log;
  const acquireResult result = acquire(Context::background(), current.address,
                                       "1.1.4", "", log.logger(), 5s, 1s);
  EXPECT_EQ(result.outcome, acquireOutcome::outcomeHelperCurrent);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"helper 1.1.4 already serves " +
                                     current.address + "; this 1.1.4 exits"});
  // The helper still answers hello after acquire, so nothing was asked of it.
  const probeAnswer still = checkPort(Context::background(), current.address);
  EXPECT_EQ(still.result, probeResult::helperFound);
  EXPECT_EQ(still.version, "1.1.4");
}

TEST(AcquireServerTest, HelperThatRefusesKeepsServing) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kServerToken));
  TempDir otherToken;
  // This folder's token differs from the helper's, giving the 403 case; the data folder's token
  // matches but meets the print admitted below.
  ASSERT_FALSE(writeToken(otherToken.path(), std::string(64, 'a')));

  runningHelper older("1.1.3", kServerToken);
  // A print is admitted and never finished, so with a 200ms drain wait the helper refuses the quit
  // as busy instead of waiting out its usual drain.
  older.server->drainWait = 200ms;
  ASSERT_TRUE(older.server->admitPrint());  // a print that does not end
  const struct {
    std::string dir;
    std::string why;
  } cases[] = {
      {otherToken.path(), "quit refused: 403 Forbidden"},
      {data.path(), "admitted printing is still active"},
  };
  // Both attempts go to the same helper; since the first leaves it serving, the second can still
  // ask it.
  for (const auto& c : cases) {
    apitest::logLines log;
    const acquireResult result = acquire(Context::background(), older.address,
                                         "1.1.4", c.dir, log.logger(), 5s, 1s);
    EXPECT_EQ(result.outcome, acquireOutcome::outcomeHelperKept);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "older helper 1.1.3 keeps serving (could not stop it: " +
                  c.why + ")"});
  }
  const probeAnswer still = checkPort(Context::background(), older.address);
  EXPECT_EQ(still.result, probeResult::helperFound);
  // Ends the admitted print before the destructor stops the helper.
  older.server->finishPrint();
}

}  // namespace
