/*
 * Decides at accept time whether a TCP connection is served, by asking the platform which user
 * owns the peer end. endpointOf converts Boost endpoints. ownerAdmits reads both endpoints,
 * queries ownerOfConnection, and maps each finding to admit or refuse, logging every case except
 * sameUser.
 */
#include "http/connection_owner.h"

#include "core/text.h"
#include "platform/peer_owner.h"

namespace {

tcpEndpoint endpointOf(const boost::asio::ip::tcp::endpoint& endpoint) {
  const boost::asio::ip::address address = endpoint.address();
  // Only an IPv4 address is carried over; an IPv6 endpoint is passed as address 0 with its port
  // kept.
  return tcpEndpoint{address.is_v4() ? address.to_v4().to_uint() : 0,
                     endpoint.port()};
}

}  // namespace

bool ownerAdmits(boost::asio::ip::tcp::socket& socket, const Logger& log) {
  boost::system::error_code error;
  const auto remote = socket.remote_endpoint(error);
  if (error) return false;  // already gone: nothing to serve
  const auto local = socket.local_endpoint(error);
  // A socket whose local endpoint cannot be read is refused, just as one with an unreadable remote
  // endpoint is.
  if (error) return false;
  const ownerFinding owner =
      ownerOfConnection(endpointOf(remote), endpointOf(local));
  using Kind = ownerFinding::Kind;
  switch (owner.kind) {
    case Kind::sameUser:
      return true;
    case Kind::notFound:
      log.Printf("connection port={} owner={}: owner not found ({}); served",
                 remote.port(), quote(owner.owner), owner.detail);
      return true;
    case Kind::otherUser:
      log.Printf("refused connection port={} owner={}: another user",
                 remote.port(), quote(owner.owner));
      return false;
    case Kind::unaskable:
      log.Printf("refused connection port={} owner={}: cannot ask its user: {}",
                 remote.port(), quote(owner.owner), owner.detail);
      return false;
  }
  // Reached only by a kind value outside the four cases; such a connection is refused.
  return false;
}
