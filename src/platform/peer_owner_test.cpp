/*
 * Tests the pure verdicts of judgeConnection and judgeListener against tables built by hand and a
 * scripted user lookup, then checks the live platform lookups against sockets this process opens
 * itself. The hand-built cases cover the choice of row (direction, port, listening flag, first
 * match) and each kind of verdict with its owner text and detail.
 */
#include "platform/peer_owner.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <vector>

#include "platform/loopback.h"
#include "platform/peer_endpoints_test.h"

namespace {

using namespace peertest;
using Kind = ownerFinding::Kind;
using State = ownerUser::State;

// The user that the scripted lookup gives for pid 100 and that the tests pass as their own user,
// so pid 100 is judged sameUser.
constexpr char kOwnSid[] = "S-1-5-21-1-2-3-1001";

// A scripted system: the users behind process ids 100 (this user), 200
// (another user), 300 (cannot be opened) and 400 (gone).
ownerUser scriptedUser(uint64_t pid) {
  static const std::map<uint64_t, ownerUser> users{
      {100, {State::known, kOwnSid, ""}},
      {200, {State::known, "S-1-5-21-1-2-3-1002", ""}},
      {300, {State::unaskable, "", "OpenProcess: Access is denied. (code 5)"}},
      {400, {State::noProcess, "", ""}},
  };
  const auto found = users.find(pid);
  // Any other pid yields a default ownerUser, whose state is noProcess.
  return found == users.end() ? ownerUser{} : found->second;
}

tcpOwnerRow connection(tcpEndpoint local, tcpEndpoint remote, uint64_t pid) {
  return tcpOwnerRow{local, remote, false, pid};
}
// A listening row; its remote end stays zero, as in the system tables.
tcpOwnerRow listener(tcpEndpoint local, uint64_t pid) {
  return tcpOwnerRow{local, {}, true, pid};
}

// One connection case: the table, the expected kind and the expected owner text for a log line.
struct connectionCase {
  const char* name;
  std::vector<tcpOwnerRow> rows;
  Kind kind;
  std::string owner;
};

TEST(PeerOwnerTest, ConnectionVerdictFollowsTheClientRowsOwner) {
  // The server's own end of the connection (local 17680) belongs to the
  // helper itself and must never be taken for the client's.
  const tcpOwnerRow serverEnd = connection(kServer, kClient, 100);
  // The serverEnd row is owned by pid 100, this user, so a case that chose it would come out
  // sameUser; the "other user" case puts it first to show it is passed over. The case with port
  // 50124 likewise shows that the first matching row decides, not the first row.
  const std::vector<connectionCase> cases{
      {"same user",
       {connection(kClient, kServer, 100)},
       Kind::sameUser,
       std::string("pid 100 ") + kOwnSid},
      {"other user",
       {serverEnd, connection(kClient, kServer, 200)},
       Kind::otherUser,
       "pid 200 S-1-5-21-1-2-3-1002"},
      {"process cannot be opened",
       {connection(kClient, kServer, 300)},
       Kind::unaskable,
       "pid 300"},
      {"owner id names no process",
       {connection(kClient, kServer, 400)},
       Kind::notFound,
       "pid 400"},
      {"no row at all", {}, Kind::notFound, ""},
      {"only the server's end", {serverEnd}, Kind::notFound, ""},
      {"same client port to another server",
       {connection(kClient, {kLoopback, 80}, 200)},
       Kind::notFound,
       ""},
      {"another client port of another user",
       {connection({kLoopback, 50124}, kServer, 200),
        connection(kClient, kServer, 100)},
       Kind::sameUser,
       std::string("pid 100 ") + kOwnSid},
      {"a listener on the client's port is not the client",
       {listener(kClient, 200)},
       Kind::notFound,
       ""},
  };
  for (const connectionCase& c : cases) {
    const ownerFinding found =
        judgeConnection(c.rows, kClient, kServer, ownerIdKind::processId,
                        scriptedUser, kOwnSid);
    EXPECT_EQ(found.kind, c.kind) << c.name;
    EXPECT_EQ(found.owner, c.owner) << c.name;
    // admitted must be true for sameUser only; unaskable and notFound are refused like another
    // user.
    EXPECT_EQ(found.admitted(), c.kind == Kind::sameUser) << c.name;
  }
}

TEST(PeerOwnerTest, UnaskableAndMissingOwnersSayWhy) {
  const std::vector<tcpOwnerRow> unaskable{connection(kClient, kServer, 300)};
  EXPECT_EQ(judgeConnection(unaskable, kClient, kServer, ownerIdKind::processId,
                            scriptedUser, kOwnSid)
                .detail,
            "OpenProcess: Access is denied. (code 5)");
  // An empty table yields judgeRow's fixed detail text.
  EXPECT_EQ(judgeConnection({}, kClient, kServer, ownerIdKind::processId,
                            scriptedUser, kOwnSid)
                .detail,
            "no row in the TCP table");
}

TEST(PeerOwnerTest, UserIdsAreComparedAsTheyAre) {
  // A Linux-style lookup in which a uid's user is the uid as text. So ownUser "0" refuses 65534,
  // "65534" admits it, and no user is added to the "uid 65534" owner text.
  const auto uid = [](uint64_t id) {
    return ownerUser{State::known, std::to_string(id), ""};
  };
  const std::vector<tcpOwnerRow> rows{connection(kClient, kServer, 65534)};
  const ownerFinding other =
      judgeConnection(rows, kClient, kServer, ownerIdKind::userId, uid, "0");
  EXPECT_EQ(other.kind, Kind::otherUser);
  EXPECT_EQ(other.owner, "uid 65534");
  EXPECT_EQ(
      judgeConnection(rows, kClient, kServer, ownerIdKind::userId, uid, "65534")
          .kind,
      Kind::sameUser);
}

struct listenerCase {
  const char* name;
  std::vector<tcpOwnerRow> rows;
  Kind kind;
};

TEST(PeerOwnerTest, ListenerVerdictFollowsTheListeningRow) {
  const std::vector<listenerCase> cases{
      {"ours", {listener(kServer, 100)}, Kind::sameUser},
      {"another user's", {listener(kServer, 200)}, Kind::otherUser},
      {"another user's on 0.0.0.0",
       {listener({0, 17680}, 200)},
       Kind::otherUser},
      {"cannot be asked", {listener(kServer, 300)}, Kind::unaskable},
      {"names no process", {listener(kServer, 400)}, Kind::notFound},
      {"none", {}, Kind::notFound},
      {"another port", {listener({kLoopback, 17681}, 100)}, Kind::notFound},
      {"another loopback address",
       {listener({0x7f000002, 17680}, 100)},
       Kind::notFound},
      // A connection of ours to the port is no listener.
      {"a connection on the port",
       {connection(kServer, kClient, 100)},
       Kind::notFound},
  };
  for (const listenerCase& c : cases) {
    EXPECT_EQ(judgeListener(c.rows, kServer, ownerIdKind::processId,
                            scriptedUser, kOwnSid)
                  .kind,
              c.kind)
        << c.name;
  }
}

// The live table of this system: sockets of this process are this user's,
// where the system names owners at all (under Wine it names none).
TEST(PeerOwnerTest, LiveSocketsOfThisProcessAreThisUsers) {
  auto listening = listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(listening.has_value()) << listening.error().message();
  boost::system::error_code error;
  const auto server = (*listening)->acceptor.local_endpoint(error);
  ASSERT_FALSE(error);

  // Where the system does not name owners, both lookups are expected to find nothing rather than
  // this user.
  const Kind expected = systemNamesOwners() ? Kind::sameUser : Kind::notFound;
  const ownerFinding listenerOwner = ownerOfListener(endpointOf(server));
  EXPECT_EQ(listenerOwner.kind, expected)
      << listenerOwner.owner << " " << listenerOwner.detail;

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client(io);
  client.connect(server, error);
  ASSERT_FALSE(error) << error.message();
  boost::asio::ip::tcp::socket accepted((*listening)->io);
  (*listening)->acceptor.accept(accepted, error);
  ASSERT_FALSE(error) << error.message();
  // The accepted socket's remote endpoint is the client's end, which is the local end of the
  // client's row in the table.
  const ownerFinding clientOwner = ownerOfConnection(
      endpointOf(accepted.remote_endpoint()), endpointOf(server));
  EXPECT_EQ(clientOwner.kind, expected)
      << clientOwner.owner << " " << clientOwner.detail;

  // Once the listener is closed, nothing owns the port.
  (*listening)->acceptor.close(error);
  // After the close, the port's listener is gone, so the verdict is notFound whether or not the
  // system names owners.
  EXPECT_EQ(ownerOfListener(endpointOf(server)).kind, Kind::notFound);
}

}  // namespace
