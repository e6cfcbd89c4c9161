/*
 * Tests growReceiveBuffer on a fresh, unconnected TCP socket. One case checks that a request
 * raises the buffer to at least the asked size and that a smaller later request leaves it
 * unchanged. The other checks that, on a handle already closed, the call fails while reading the
 * current size.
 */
#include "platform/receive_buffer.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

namespace {

namespace asio = boost::asio;

// Small enough for any system's cap on what a program may set.
constexpr size_t kGrown = 200 << 10;

int receiveBufferOf(asio::ip::tcp::socket& socket) {
  asio::socket_base::receive_buffer_size size;
  boost::system::error_code ec;
  socket.get_option(size, ec);
  EXPECT_FALSE(ec) << ec.message();
  return size.value();
}

// A TCP socket, opened and not connected.
struct openSocket {
  openSocket() {
    boost::system::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  intptr_t handle() { return static_cast<intptr_t>(socket.native_handle()); }
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
};

TEST(ReceiveBufferTest, GrowsAndNeverShrinks) {
  openSocket open;
  ASSERT_FALSE(growReceiveBuffer(open.handle(), kGrown));
  const int grown = receiveBufferOf(open.socket);
  EXPECT_GE(grown, static_cast<int>(kGrown));

  ASSERT_FALSE(growReceiveBuffer(open.handle(), 4096));
  // 4096 is below the grown size, so the call must change nothing.
  EXPECT_EQ(receiveBufferOf(open.socket), grown);
}

TEST(ReceiveBufferTest, ClosedSocketFails) {
  openSocket open;
  // The number is kept past the close, so the call receives a handle that is no longer open.
  const intptr_t handle = open.handle();
  boost::system::error_code ec;
  open.socket.close(ec);
  const Error error = growReceiveBuffer(handle, kGrown);
  EXPECT_NE(error.message().find("getsockopt SO_RCVBUF: "), std::string::npos)
      << error.message();
}

}  // namespace
