// The endpoints that the peer owner tests look up: the two ends of a
// loopback connection (the helper's port and a client's), and the form of
// a real socket's endpoint.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "platform/peer_owner.h"

namespace peertest {

inline constexpr uint32_t kLoopback = 0x7f000001;
inline constexpr tcpEndpoint kServer{kLoopback, 17680};
inline constexpr tcpEndpoint kClient{kLoopback, 50123};

inline tcpEndpoint endpointOf(const boost::asio::ip::tcp::endpoint& endpoint) {
  return tcpEndpoint{endpoint.address().to_v4().to_uint(), endpoint.port()};
}

}  // namespace peertest
