#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "platform/loopback.h"
#include "platform/peer_endpoints_test.h"
#include "platform/peer_owner.h"

namespace {

using namespace peertest;

// Linux names the owner of every socket: the refusal of other users' and
// the check of the port's listener rest on it.
TEST(PeerOwnerPosixTest, LinuxNamesOwners) { EXPECT_TRUE(systemNamesOwners()); }

// A client that has gone leaves a TIME_WAIT record, for which the kernel
// reports user id 0: that is no owner (else a helper of root would take it
// for its own, and any other helper for a stranger's).
TEST(PeerOwnerPosixTest, ClientInTimeWaitHasNoOwner) {
  auto listening = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(listening.has_value()) << listening.error().message();
  boost::system::error_code error;
  const auto server = (*listening)->acceptor.local_endpoint(error);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client(io);
  client.connect(server, error);
  ASSERT_FALSE(error) << error.message();
  const tcpEndpoint clientEnd = endpointOf(client.local_endpoint());
  boost::asio::ip::tcp::socket accepted((*listening)->io);
  (*listening)->acceptor.accept(accepted, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(ownerOfConnection(clientEnd, endpointOf(server)).kind,
            ownerFinding::Kind::sameUser);

  // The client closes first, so its end goes to TIME_WAIT once the server's
  // end closes too.
  client.close(error);
  char byte;
  accepted.read_some(boost::asio::buffer(&byte, 1), error);  // end of stream
  accepted.close(error);
  const ownerFinding gone = ownerOfConnection(clientEnd, endpointOf(server));
  EXPECT_EQ(gone.kind, ownerFinding::Kind::notFound) << gone.owner;
}

}  // namespace
