/*
 * Decides whose program holds a socket from a list of TCP table rows. judgeConnection and
 * judgeListener each pick the first matching row, and judgeRow turns it into a verdict by asking
 * userOf for the owner's user and comparing that text with ownUser. systemNamesOwners checks once,
 * on a listener of its own, whether the platform lookup names this process's listener as this
 * user's.
 */
#include "platform/peer_owner.h"

#include <algorithm>

#include "platform/loopback.h"

namespace {

std::string ownerName(uint64_t owner, ownerIdKind idKind) {
  return (idKind == ownerIdKind::processId ? "pid " : "uid ") +
         std::to_string(owner);
}

ownerFinding judgeRow(const tcpOwnerRow* row, ownerIdKind idKind,
                      const ownerUserLookup& userOf,
                      const std::string& ownUser) {
  using Kind = ownerFinding::Kind;
  if (row == nullptr) return {Kind::notFound, "", "no row in the TCP table"};
  std::string owner = ownerName(row->owner, idKind);
  const ownerUser user = userOf(row->owner);
  switch (user.state) {
    case ownerUser::State::noProcess:
      return {Kind::notFound, owner, "names no process"};
    case ownerUser::State::unaskable:
      return {Kind::unaskable, owner, user.detail};
    case ownerUser::State::known:
      break;
  }
  // With a process id, the owner text gains the user found ("pid 100 S-1-5-…"). A user id already
  // is the user, so it stays "uid 65534". The comparison is of exact strings.
  if (idKind == ownerIdKind::processId) owner += " " + user.user;
  if (user.user == ownUser) return {Kind::sameUser, owner, ""};
  return {Kind::otherUser, owner, ""};
}

}  // namespace

ownerFinding judgeConnection(std::span<const tcpOwnerRow> rows,
                             tcpEndpoint client, tcpEndpoint server,
                             ownerIdKind idKind, const ownerUserLookup& userOf,
                             const std::string& ownUser) {
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
    // Only the client's own end matches; the server's end of the same connection has the two
    // endpoints the other way round.
    return !r.listening && r.local == client && r.remote == server;
  });
  return judgeRow(row == rows.end() ? nullptr : &*row, idKind, userOf, ownUser);
}

ownerFinding judgeListener(std::span<const tcpOwnerRow> rows,
                           tcpEndpoint listener, ownerIdKind idKind,
                           const ownerUserLookup& userOf,
                           const std::string& ownUser) {
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
    return r.listening && r.local.port == listener.port &&
           (r.local.address == listener.address || r.local.address == 0);
  });
  return judgeRow(row == rows.end() ? nullptr : &*row, idKind, userOf, ownUser);
}

bool systemNamesOwners() {
  static const bool named = [] {
    // Port 0 lets the system choose a free port. The listener lives only while this lambda runs,
    // and the static keeps the answer for every later call.
    Expected<std::unique_ptr<loopbackListener>> own =
        listenLoopback("127.0.0.1:0");
    if (!own) return true;  // cannot tell: take the system at its word
    boost::system::error_code error;
    const auto endpoint = (*own)->acceptor.local_endpoint(error);
    if (error) return true;
    return ownerOfListener(tcpEndpoint{endpoint.address().to_v4().to_uint(),
                                       endpoint.port()})
               .kind == ownerFinding::Kind::sameUser;
  }();
  return named;
}
