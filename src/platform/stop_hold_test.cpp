/*
 * Tests StopHold over a cancellable context: every request cancels it, and the request returns
 * true only when finished() is called before or during its hold.
 */
#include "platform/stop_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StopHoldTest : public ::testing::Test {
 protected:
  const Context context_ = Context::background().withCancel();
  const StopHold hold_{context_};
};

TEST_F(StopHoldTest, ARequestWithoutHoldCancelsAndReturnsAtOnce) {
  EXPECT_FALSE(hold_.request(milliseconds(0)));
  EXPECT_TRUE(context_.done());
  EXPECT_TRUE(context_.err().is(errCanceled));
}

TEST_F(StopHoldTest, AHeldRequestWaitsUntilTheStopIsFinished) {
  std::atomic<bool> returned{false};
  bool finished = false;
  std::thread handler([&] {
    finished = hold_.request(seconds(60));
    returned = true;
  });
  // The main flow sees the cancellation, carries out its stop, then says so.
  ASSERT_TRUE(context_.waitFor(seconds(60)));
  // The pause gives a request that did not wait time to return; it makes a failure likely to show
  // but cannot prove the request waited.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(returned) << "the request did not wait for the stop";
  hold_.finished();
  handler.join();
  EXPECT_TRUE(finished);
}

TEST_F(StopHoldTest, AHeldRequestGivesUpAfterItsBound) {
  // No thread calls finished(), so the 20 ms hold runs out and the request reports false.
  EXPECT_FALSE(hold_.request(milliseconds(20)));
  EXPECT_TRUE(context_.done());
}

TEST_F(StopHoldTest, ARequestAfterTheStopReturnsAtOnce) {
  hold_.finished();
  EXPECT_TRUE(hold_.request(seconds(60)));
  EXPECT_TRUE(context_.done()) << "a late request still cancels";
}

}  // namespace
