#include "http/socket_deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/alloc_failure_test.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = socketDeadline::Clock;
using std::chrono::hours;
using std::chrono::milliseconds;

// A connected pair of loopback sockets.
struct socketPair {
  socketPair() : local(io), remote(io) {
    tcp::acceptor acceptor(io,
                           tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    local.connect(acceptor.local_endpoint());
    acceptor.accept(remote);
  }
  asio::io_context io;
  tcp::socket local;
  tcp::socket remote;
};

struct deadlineCase {
  std::string what;
  std::vector<Clock::duration> earlierSteps;  // begun and ended at once
  Clock::duration last;    // the deadline of the step that reads
  Clock::duration byteAt;  // when the peer sends a byte
  bool cut;                // whether the deadline ends the read
};

class SocketDeadline : public testing::TestWithParam<deadlineCase> {};

// The last step blocks in a read: either its deadline cuts the socket, or
// the peer's byte arrives first and the step ends untouched.
TEST_P(SocketDeadline, CutsOnlyTheStepWhoseDeadlinePassed) {
  const deadlineCase& c = GetParam();
  socketPair sockets;
  {
    socketDeadline deadline(
        static_cast<intptr_t>(sockets.local.native_handle()));
    const Clock::time_point start = Clock::now();
    for (const auto after : c.earlierSteps) {
      deadline.begin(start + after);
      EXPECT_FALSE(deadline.end()) << c.what;
    }
    // The peer sends when its time comes or, once the read has returned,
    // at once (the byte is then not read).
    std::promise<void> readReturned;
    std::thread peer([&, returned = readReturned.get_future()] {
      returned.wait_until(start + c.byteAt);
      boost::system::error_code ignored;
      asio::write(sockets.remote, asio::buffer("x", 1), ignored);
    });
    deadline.begin(start + c.last);
    char byte;
    boost::system::error_code error;
    const size_t got = sockets.local.read_some(asio::buffer(&byte, 1), error);
    const bool expired = deadline.end();
    readReturned.set_value();
    peer.join();
    EXPECT_EQ(expired, c.cut) << c.what;
    EXPECT_EQ(got == 0, c.cut) << c.what << ": " << error.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketDeadline,
    testing::Values(
        deadlineCase{"a step whose deadline passes",
                     {},
                     milliseconds(50),
                     milliseconds(5000),
                     true},
        deadlineCase{
            "a step that ends in time", {}, hours(1), milliseconds(50), false},
        deadlineCase{"an ended step's deadline leaves a later step alone",
                     {milliseconds(50)},
                     hours(1),
                     milliseconds(300),
                     false},
        deadlineCase{"the entry moves on to a later step's deadline",
                     {milliseconds(50)},
                     milliseconds(300),
                     milliseconds(5000),
                     true},
        deadlineCase{"a deadline before the entry's time",
                     {hours(1)},
                     milliseconds(50),
                     milliseconds(5000),
                     true},
        deadlineCase{"many steps with later deadlines",
                     {milliseconds(50), milliseconds(60), milliseconds(70)},
                     milliseconds(200),
                     milliseconds(5000),
                     true}));

TEST(SocketDeadlineEnd, DestroyedWithAnEntryPending) {
  socketPair sockets;
  {
    socketDeadline deadline(
        static_cast<intptr_t>(sockets.local.native_handle()));
    deadline.begin(Clock::now() + milliseconds(20));
    EXPECT_FALSE(deadline.end());
  }
  // The entry went with the object: nothing runs on its memory later.
  std::this_thread::sleep_for(milliseconds(50));
}

// The entry that moves on to a later deadline needs memory on the timer
// thread; without it the step ends at once rather than never.
TEST(SocketDeadlineEnd, NoMemoryToMoveOnEndsTheStep) {
  std::promise<std::thread::id> timerThread;
  TimerThread::instance().add(
      Clock::now(), [&] { timerThread.set_value(std::this_thread::get_id()); });
  const std::thread::id id = timerThread.get_future().get();
  socketPair sockets;
  socketDeadline deadline(static_cast<intptr_t>(sockets.local.native_handle()));
  const Clock::time_point start = Clock::now();
  deadline.begin(start + milliseconds(50));
  EXPECT_FALSE(deadline.end());
  deadline.begin(start + hours(1));
  std::promise<void> readReturned;
  // The fallback that ends the read when nothing else does.
  std::thread peer([&, returned = readReturned.get_future()] {
    returned.wait_until(start + milliseconds(5000));
    boost::system::error_code ignored;
    asio::write(sockets.remote, asio::buffer("x", 1), ignored);
  });
  size_t got;
  {
    failAllocationsOn fail(id);
    char byte;
    boost::system::error_code error;
    got = sockets.local.read_some(asio::buffer(&byte, 1), error);
  }
  const bool expired = deadline.end();
  readReturned.set_value();
  peer.join();
  EXPECT_TRUE(expired);
  EXPECT_EQ(got, 0u);
}

}  // namespace
