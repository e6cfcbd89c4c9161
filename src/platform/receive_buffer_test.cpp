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

TEST(ReceiveBufferTest, GrowsAndNeverShrinks) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.open(asio::ip::tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  const intptr_t handle = static_cast<intptr_t>(socket.native_handle());

  ASSERT_FALSE(growReceiveBuffer(handle, kGrown));
  const int grown = receiveBufferOf(socket);
  EXPECT_GE(grown, static_cast<int>(kGrown));

  ASSERT_FALSE(growReceiveBuffer(handle, 4096));
  EXPECT_EQ(receiveBufferOf(socket), grown);
}

TEST(ReceiveBufferTest, ClosedSocketFails) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.open(asio::ip::tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  const intptr_t handle = static_cast<intptr_t>(socket.native_handle());
  socket.close(ec);
  const Error error = growReceiveBuffer(handle, kGrown);
  EXPECT_NE(error.message().find("getsockopt SO_RCVBUF: "), std::string::npos)
      << error.message();
}

}  // namespace
