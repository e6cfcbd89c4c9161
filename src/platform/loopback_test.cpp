/*
 * Tests listenLoopback: port 0 gets a free port on exactly the given address, and the listener
 * accepts connections. A second listener on that address fails with errAddressInUse and an exact
 * message, while closing the first frees it again. A foreign listener, with or without address
 * reuse, also keeps the address, and lingering TIME_WAIT connections do not block a new listener.
 * Malformed or non-loopback addresses are refused with the prefixed message and without
 * errAddressInUse.
 */
#include "platform/loopback.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <string>

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Formats the bound endpoint as "a.b.c.d:port", so the actual port can be passed back to
// listenLoopback.
std::string addressOf(const loopbackListener& listener) {
  error_code ec;
  const auto endpoint = listener.acceptor.local_endpoint(ec);
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

TEST(LoopbackTest, ListensOnExactlyTheGivenAddress) {
  auto listener = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  ASSERT_TRUE((*listener)->acceptor.is_open());
  error_code ec;
  const auto endpoint = (*listener)->acceptor.local_endpoint(ec);
  EXPECT_EQ(endpoint.address().to_string(), "127.0.0.1");
  EXPECT_NE(endpoint.port(), 0);

  // It accepts connections.
  asio::io_context io;
  asio::ip::tcp::socket client(io);
  client.connect(endpoint, ec);
  EXPECT_FALSE(ec) << ec.message();
  asio::ip::tcp::socket accepted((*listener)->io);
  (*listener)->acceptor.accept(accepted, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(LoopbackTest, SecondListenerOnTheSameAddressFails) {
  auto first = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const std::string address = addressOf(**first);

  const auto second = listenLoopback(address);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is(errAddressInUse));
  EXPECT_EQ(second.error().message(),
            "listen tcp " + address + ": address already in use");

  // Closing the first acceptor frees the address, so the third listen succeeding shows the refusal
  // came from the live listener.
  error_code ec;
  (*first)->acceptor.close(ec);
  const auto third = listenLoopback(address);
  EXPECT_TRUE(third.has_value()) << third.error().message();
}

// Another program's listener, with or without the address-reuse option,
// keeps the address.
TEST(LoopbackTest, PlainListenerOfAnotherKindKeepsTheAddress) {
  for (bool reuse : {false, true}) {
    asio::io_context io;
    asio::ip::tcp::acceptor holder(io);
    error_code ec;
    holder.open(asio::ip::tcp::v4(), ec);
    // With SO_REUSEADDR on the holder too, the refusal must still come.
    if (reuse) holder.set_option(asio::socket_base::reuse_address(true), ec);
    holder.bind({asio::ip::make_address_v4("127.0.0.1"), 0}, ec);
    holder.listen(asio::socket_base::max_listen_connections, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string address =
        "127.0.0.1:" + std::to_string(holder.local_endpoint(ec).port());

    const auto listener = listenLoopback(address);
    ASSERT_FALSE(listener.has_value()) << "reuse " << reuse;
    EXPECT_TRUE(listener.error().is(errAddressInUse))
        << listener.error().message();
  }
}

// A new helper must be able to listen while connections that the helper it
// replaced closed first still wait out their TIME_WAIT.
TEST(LoopbackTest, ListensAgainWhileClosedConnectionsLinger) {
  auto first = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const std::string address = addressOf(**first);
  error_code ec;
  const auto endpoint = (*first)->acceptor.local_endpoint(ec);

  asio::io_context io;
  for (int i = 0; i < 3; ++i) {
    asio::ip::tcp::socket client(io);
    client.connect(endpoint, ec);
    ASSERT_FALSE(ec) << ec.message();
    asio::ip::tcp::socket accepted((*first)->io);
    (*first)->acceptor.accept(accepted, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The serving side closes first, so its end goes to TIME_WAIT.
    accepted.shutdown(asio::socket_base::shutdown_both, ec);
    accepted.close(ec);
    char byte;
    // End of file on the client confirms that the serving side closed first.
    client.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
    client.close(ec);
  }
  // Destroying the listener closes its acceptor while the accepted ends still sit in TIME_WAIT.
  first->reset();

  const auto second = listenLoopback(address);
  EXPECT_TRUE(second.has_value()) << second.error().message();
}

TEST(LoopbackTest, RefusesWhatIsNotALoopbackIPv4Address) {
  // Each must fail before any bind, and the message must start with the prefix holding the address
  // exactly as given, including the empty one and the leading space.
  const char* const cases[] = {
      "0.0.0.0:0",
      "10.0.0.1:0",
      "192.168.1.1:0",
      "localhost:0",
      "127.0.0.1",
      "127.0.0.1:",
      "127.0.0.1:65536",
      "127.0.0.1:017680",
      "[::1]:0",
      "::1:0",
      "",
      "127.0.0.1:-1",
      " 127.0.0.1:0",
  };
  for (const char* address : cases) {
    const auto listener = listenLoopback(address);
    ASSERT_FALSE(listener.has_value()) << address;
    EXPECT_FALSE(listener.error().is(errAddressInUse)) << address;
    EXPECT_TRUE(listener.error().message().starts_with(
        "listen tcp " + std::string(address) + ": "))
        << listener.error().message();
  }
}

}  // namespace
