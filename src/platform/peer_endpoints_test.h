// The two ends of the loopback connection that the peer owner tests look up:
// the helper's port and a client's.
#pragma once

#include <cstdint>

#include "platform/peer_owner.h"

namespace peertest {

inline constexpr uint32_t kLoopback = 0x7f000001;
inline constexpr tcpEndpoint kServer{kLoopback, 17680};
inline constexpr tcpEndpoint kClient{kLoopback, 50123};

}  // namespace peertest
