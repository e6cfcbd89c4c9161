// Which user's program holds the other end of a loopback TCP connection, or
// a listening port: the helper serves only programs of its own user, and
// takes a listener for one of its own kind only when its user holds it.
//
// The system's TCP table names the owner of each socket: a process id on
// Windows (whose token then names the user), a user id on Linux. The lookup
// is a pure decision over such a table (judgeOwner) plus one small
// platform part that reads the table and asks about an owner.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// An IPv4 endpoint: address and port in host byte order.
struct tcpEndpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const tcpEndpoint&) const = default;
};

// One socket of the system's TCP table.
struct tcpOwnerRow {
  tcpEndpoint local;
  tcpEndpoint remote;  // zero for a listener
  bool listening = false;
  // The process id on Windows, the user id on Linux.
  uint64_t owner = 0;
};

// What the system says about the user behind an owner id.
struct ownerUser {
  enum class State {
    known,      // user names the user
    noProcess,  // the id names no process (Windows: the program is gone)
    unaskable,  // the process exists but cannot be asked (another user's)
  };
  State state = State::noProcess;
  std::string user;    // the user's identity (a SID text, a uid), if known
  std::string detail;  // why it is not known
};
using ownerUserLookup = std::function<ownerUser(uint64_t owner)>;

// The verdict on one socket.
struct ownerFinding {
  enum class Kind {
    sameUser,   // a program of this user
    otherUser,  // a program of another user
    unaskable,  // found, but its user cannot be asked: treated as another's
    notFound,   // no row for it, or its owner names no process
  };
  Kind kind = Kind::notFound;
  // Who holds it, for a log line ("pid 812 S-1-5-21-…", "uid 65534");
  // empty when no row was found.
  std::string owner;
  // Why the owner is not known, or cannot be asked.
  std::string detail;

  bool admitted() const { return kind == Kind::sameUser; }
};

// Where the owner id of a row names the process, "pid"; else "uid".
enum class ownerIdKind { processId, userId };

// The pure decision. The row of a connection is the one whose local end is
// the client and whose remote end is the server; the row of a listener is a
// listening one on the port at the address or at 0.0.0.0. The first such
// row decides; its owner's user is asked of userOf and compared with
// ownUser.
ownerFinding judgeConnection(std::span<const tcpOwnerRow> rows,
                             tcpEndpoint client, tcpEndpoint server,
                             ownerIdKind idKind, const ownerUserLookup& userOf,
                             const std::string& ownUser);
ownerFinding judgeListener(std::span<const tcpOwnerRow> rows,
                           tcpEndpoint listener, ownerIdKind idKind,
                           const ownerUserLookup& userOf,
                           const std::string& ownUser);

// Whether the system names the owners of sockets at all: it names this
// process as the owner of a listener of its own. True on Windows and
// Linux; false under Wine, whose TCP table gives owner pid 0 for every
// socket (Wine's own included), so that there nothing can be told apart
// and a lookup that finds no owner proves nothing. Asked once per process.
bool systemNamesOwners();

// The platform's lookups over the live table. Thread-safe; each reads the
// table once.
ownerFinding ownerOfConnection(tcpEndpoint client, tcpEndpoint server);
ownerFinding ownerOfListener(tcpEndpoint listener);
