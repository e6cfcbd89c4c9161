// Linux: the kernel's socket diagnostics answer for exactly one socket, found
// by its four addresses (a hash lookup, whatever the size of the table), and
// name the user id that owns it.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/peer_owner.h"

namespace {

// Sockets that the kernel keeps as small records without an owner (it
// reports user id 0 for them): a connection in TIME_WAIT, whose program
// has gone, and a connection not yet accepted.
constexpr uint8_t kTimeWait = 6;
constexpr uint8_t kNewSynReceived = 12;

struct diagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// The one socket whose own end is from and whose other end is to (zero for a
// listener), or none when the kernel has no such socket.
std::optional<tcpOwnerRow> findSocket(tcpEndpoint from, tcpEndpoint to,
                                      bool listening) {
  const int fd =
      ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  diagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = htons(from.port);
  request.body.id.idiag_dport = htons(to.port);
  request.body.id.idiag_src[0] = htonl(from.address);
  request.body.id.idiag_dst[0] = htonl(to.address);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<tcpOwnerRow> row;
  if (::sendto(fd, &request, sizeof request, 0,
               reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof request)) {
    alignas(nlmsghdr) char reply[1024];
    ssize_t got;
    do {
      got = ::recv(fd, reply, sizeof reply, 0);
    } while (got < 0 && errno == EINTR);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (got > 0 && NLMSG_OK(header, static_cast<unsigned>(got)) &&
        header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* message =
          static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (message->idiag_state == kTimeWait ||
          message->idiag_state == kNewSynReceived) {
        ::close(fd);
        return std::nullopt;
      }
      row = tcpOwnerRow{tcpEndpoint{ntohl(message->id.idiag_src[0]),
                                    ntohs(message->id.idiag_sport)},
                        tcpEndpoint{ntohl(message->id.idiag_dst[0]),
                                    ntohs(message->id.idiag_dport)},
                        listening, message->idiag_uid};
    }
  }
  ::close(fd);
  return row;
}

ownerUser userOfUid(uint64_t uid) {
  return ownerUser{ownerUser::State::known, std::to_string(uid), ""};
}

const std::string& ownUser() {
  static const std::string user = std::to_string(::geteuid());
  return user;
}

}  // namespace

ownerFinding ownerOfConnection(tcpEndpoint client, tcpEndpoint server) {
  const std::optional<tcpOwnerRow> row = findSocket(client, server, false);
  std::vector<tcpOwnerRow> rows;
  if (row) rows.push_back(*row);
  return judgeConnection(rows, client, server, ownerIdKind::userId, userOfUid,
                         ownUser());
}

ownerFinding ownerOfListener(tcpEndpoint listener) {
  std::optional<tcpOwnerRow> row = findSocket(listener, tcpEndpoint{}, true);
  std::vector<tcpOwnerRow> rows;
  // The kernel finds the listener that takes connections to the address:
  // bound to it or to 0.0.0.0.
  if (row && row->remote == tcpEndpoint{}) rows.push_back(*row);
  return judgeListener(rows, listener, ownerIdKind::userId, userOfUid,
                       ownUser());
}
