// Windows: the TCP table with owner process ids (GetExtendedTcpTable), then
// the user in the owner process's token.
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/peer_owner.h"
#include "platform/process_user_windows.h"
#include "platform/win32.h"
#include "platform/win32_error.h"

namespace {

// TCP_TABLE_CLASS values and the row of MIB_TCPTABLE_OWNER_PID.
constexpr DWORD kTableOwnerPidListener = 3;
constexpr DWORD kTableOwnerPidConnections = 4;
constexpr DWORD kAddressFamilyInet = 2;
// Six DWORDs per row. portOf and addressOf read the port from the low two bytes of its field and
// the address from its bytes in memory order.
struct ownerPidRow {
  DWORD state;
  DWORD localAddress;
  DWORD localPort;
  DWORD remoteAddress;
  DWORD remotePort;
  DWORD owningPid;
};
// The table grows between calls while connections come and go.
constexpr int kTableAttempts = 4;

// Swaps the two low bytes: a field holding 0x1045 gives 0x4510, port 17680.
uint16_t portOf(DWORD networkPort) {
  return static_cast<uint16_t>(((networkPort & 0xff) << 8) |
                               ((networkPort >> 8) & 0xff));
}

// Takes the bytes as they lie in memory, first byte most significant, so the bytes 7f 00 00 01
// give 0x7f000001.
uint32_t addressOf(DWORD networkAddress) {
  const auto* b = reinterpret_cast<const unsigned char*>(&networkAddress);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The IPv4 TCP table of one class; empty when it cannot be read.
std::vector<tcpOwnerRow> readTable(DWORD tableClass) {
  std::vector<tcpOwnerRow> rows;
  win32::Procedure& procedure = win32::procedures().GetExtendedTcpTable;
  if (procedure.find()) return rows;
  std::vector<DWORD> buffer(256);
  for (int attempt = 0; attempt < kTableAttempts; ++attempt) {
    // bytes tells the call how large the buffer is; on ERROR_INSUFFICIENT_BUFFER it comes back
    // holding the size the table needs.
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
    const win32::CallResult result =
        procedure.call({win32::word(buffer.data()), win32::word(&bytes), FALSE,
                        kAddressFamilyInet, tableClass, 0});
    if (result.result == ERROR_INSUFFICIENT_BUFFER) {
      // 64 DWORDs of slack beyond the reported size leave room for rows added before the next
      // attempt. After kTableAttempts buffers that are too small, the table is returned empty.
      buffer.resize(bytes / sizeof(DWORD) + 64);
      continue;
    }
    if (result.result != NO_ERROR) return rows;
    // The buffer starts with the row count, and the rows follow from its second DWORD. The state
    // field of each row is not carried over.
    const DWORD count = buffer[0];
    const auto* table = reinterpret_cast<const ownerPidRow*>(&buffer[1]);
    rows.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      const ownerPidRow& row = table[i];
      // Every row of the listener table is marked listening and every row of the connection table
      // is not, since the class read decides which sockets the table holds.
      rows.push_back(tcpOwnerRow{
          tcpEndpoint{addressOf(row.localAddress), portOf(row.localPort)},
          tcpEndpoint{addressOf(row.remoteAddress), portOf(row.remotePort)},
          tableClass == kTableOwnerPidListener, row.owningPid});
    }
    return rows;
  }
  return rows;
}

const std::string& ownUser() {
  // Read once per process; when this process's SID cannot be read, the own user is an empty
  // string.
  static const std::string user = [] {
    const Expected<std::string> own = processUserSid(::GetCurrentProcess());
    return own ? *own : std::string();
  }();
  return user;
}

ownerUser userOfPid(uint64_t pid) {
  using State = ownerUser::State;
  // This process is answered from ownUser without being opened.
  if (pid == ::GetCurrentProcessId()) return {State::known, ownUser(), ""};
  // Pid 0 is the idle process; the system also reports it for a socket
  // whose process it cannot name.
  if (pid == 0) return {State::noProcess, "", ""};
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(pid));
  if (process == nullptr) {
    const DWORD code = ::GetLastError();
    // A pid that no process has makes OpenProcess fail with ERROR_INVALID_PARAMETER, so that case
    // is noProcess. Any other failure, such as access denied, becomes unaskable with its message.
    if (code == ERROR_INVALID_PARAMETER) return {State::noProcess, "", ""};
    return {State::unaskable, "",
            win32Error("OpenProcess", systemError(code)).message()};
  }
  const Expected<std::string> user = processUserSid(process);
  ::CloseHandle(process);
  if (!user) return {State::unaskable, "", user.error().message()};
  return {State::known, *user, ""};
}

}  // namespace

ownerFinding ownerOfConnection(tcpEndpoint client, tcpEndpoint server) {
  const std::vector<tcpOwnerRow> rows = readTable(kTableOwnerPidConnections);
  return judgeConnection(rows, client, server, ownerIdKind::processId,
                         userOfPid, ownUser());
}

ownerFinding ownerOfListener(tcpEndpoint listener) {
  const std::vector<tcpOwnerRow> rows = readTable(kTableOwnerPidListener);
  return judgeListener(rows, listener, ownerIdKind::processId, userOfPid,
                       ownUser());
}
