// The Windows lookup over a scripted TCP table (Wine's own table names no
// owners): the rows as the system lays them out, and real processes behind
// the owner ids.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <vector>

#include "platform/peer_endpoints_test.h"
#include "platform/peer_owner.h"
#include "platform/win32.h"
#include "platform/wine_check_test.h"

namespace {

using namespace peertest;
using Kind = ownerFinding::Kind;

// MIB_TCPROW_OWNER_PID: state, then addresses and ports in network order.
struct row {
  DWORD state;
  DWORD localAddress;
  DWORD localPort;
  DWORD remoteAddress;
  DWORD remotePort;
  DWORD pid;
};
constexpr DWORD kListen = 2;
constexpr DWORD kEstablished = 5;

DWORD networkAddress(uint32_t address) { return ::htonl(address); }
DWORD networkPort(uint16_t port) { return ::htons(port); }

row connectionRow(tcpEndpoint local, tcpEndpoint remote, DWORD pid) {
  return row{kEstablished,
             networkAddress(local.address),
             networkPort(local.port),
             networkAddress(remote.address),
             networkPort(remote.port),
             pid};
}

// Answers GetExtendedTcpTable with rows: first "too small" with the size
// needed, as the system does for a small buffer.
class scriptedTable {
 public:
  explicit scriptedTable(std::vector<row> rows)
      : rows_(std::move(rows)),
        fake_(win32::procedures().GetExtendedTcpTable,
              [this](win32::Arguments a) { return answer(a); }) {}
  int calls() const { return calls_; }

 private:
  win32::CallResult answer(win32::Arguments a) {
    ++calls_;
    auto* bytes = reinterpret_cast<DWORD*>(a[1]);
    const DWORD needed =
        static_cast<DWORD>(sizeof(DWORD) + rows_.size() * sizeof(row));
    if (*bytes < needed) {
      *bytes = needed;
      return win32::CallResult{ERROR_INSUFFICIENT_BUFFER, 0};
    }
    auto* out = reinterpret_cast<unsigned char*>(a[0]);
    const DWORD count = static_cast<DWORD>(rows_.size());
    std::memcpy(out, &count, sizeof count);
    std::memcpy(out + sizeof count, rows_.data(), rows_.size() * sizeof(row));
    return win32::CallResult{NO_ERROR, 0};
  }

  std::vector<row> rows_;
  win32::FakeProcedure fake_;
  int calls_ = 0;
};

// A process of this user that stays while the test asks about it: this
// test program, started suspended.
class childProcess {
 public:
  childProcess() {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(path) + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(::CreateProcessW(path, command.data(), nullptr, nullptr, FALSE,
                                 CREATE_SUSPENDED, nullptr, nullptr, &startup,
                                 &info_));
  }
  ~childProcess() { end(); }
  DWORD pid() const { return info_.dwProcessId; }
  void end() {
    if (info_.hProcess == nullptr) return;
    ::TerminateProcess(info_.hProcess, 0);
    ::WaitForSingleObject(info_.hProcess, 10000);
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
    info_.hProcess = nullptr;
  }

 private:
  PROCESS_INFORMATION info_{};
};

TEST(PeerOwnerWindowsTest, ClientRowOfAnotherProcessOfThisUser) {
  childProcess child;
  // Many rows, so that the first buffer is too small.
  std::vector<row> rows;
  for (uint16_t port = 40000; port < 40100; ++port) {
    rows.push_back(connectionRow({kLoopback, port}, kServer, 4));
  }
  rows.push_back(connectionRow(kServer, kClient, ::GetCurrentProcessId()));
  rows.push_back(connectionRow(kClient, kServer, child.pid()));
  const scriptedTable table(rows);

  const ownerFinding found = ownerOfConnection(kClient, kServer);
  EXPECT_EQ(found.kind, Kind::sameUser) << found.owner << " " << found.detail;
  EXPECT_EQ(
      found.owner.rfind("pid " + std::to_string(child.pid()) + " S-1-", 0), 0u)
      << found.owner;
  EXPECT_EQ(table.calls(), 2);

  // Once the process is gone its id names no process: served, not refused.
  // Wine keeps an ended process's id answering for a while.
  child.end();
  if (runningUnderWine()) return;
  const ownerFinding gone = ownerOfConnection(kClient, kServer);
  EXPECT_EQ(gone.kind, Kind::notFound) << gone.owner << " " << gone.detail;
}

TEST(PeerOwnerWindowsTest, ListenerRowsAndPidZero) {
  const DWORD own = ::GetCurrentProcessId();
  const scriptedTable table({
      row{kListen, networkAddress(kLoopback), networkPort(17681), 0, 0, 0},
      row{kListen, networkAddress(kLoopback), networkPort(17680), 0, 0, own},
  });
  EXPECT_EQ(ownerOfListener(kServer).kind, Kind::sameUser);
  // Pid 0, as Wine reports for every socket, names no process.
  EXPECT_EQ(ownerOfListener({kLoopback, 17681}).kind, Kind::notFound);
  EXPECT_EQ(ownerOfListener({kLoopback, 17682}).kind, Kind::notFound);
}

TEST(PeerOwnerWindowsTest, UnreadableTableFindsNoOwner) {
  const win32::FakeProcedure failing(
      win32::procedures().GetExtendedTcpTable, [](win32::Arguments) {
        return win32::CallResult{ERROR_NOT_SUPPORTED, 0};
      });
  EXPECT_EQ(ownerOfConnection(kClient, kServer).kind, Kind::notFound);
}

}  // namespace
