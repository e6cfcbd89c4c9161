// What a program started by runProgram inherits: its own pipe and nothing
// else, so no socket of ours (a child that outlived us would keep the port
// bound).
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <boost/asio/connect.hpp>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_run_test.h"
#include "platform/fileio.h"
#include "platform/loopback.h"
#include "platform/platform.h"
#include "platform/temp_dir_test.h"

namespace {

namespace asio = boost::asio;

constexpr std::string_view kCheckTest =
    "ProcessWindowsTest.DISABLED_SocketCheckChild";
constexpr std::string_view kHandlesFile = "handles";
constexpr std::string_view kAnswerFile = "answer";

// Whether value is a socket open in this process. Wine's sockets layer does
// not know a socket that a child inherited, so the handle itself is asked
// too: an inherited socket is a valid handle of a pipe-like file there.
bool isOpenSocket(uint64_t value) {
  int type = 0;
  int size = sizeof type;
  if (::getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE,
                   reinterpret_cast<char*>(&type), &size) == 0) {
    return true;
  }
  const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) &&
         ::GetFileType(handle) == FILE_TYPE_PIPE;
}

TEST(ProcessWindowsTest, ARunProgramChildHasNoSocketOfOurs) {
  TempDir dir;
  // Our listener, and what Boost.Asio makes by itself (inheritable unless
  // told otherwise): an acceptor and both ends of a connection.
  Expected<std::unique_ptr<loopbackListener>> ours =
      listenLoopback("127.0.0.1:0");
  ASSERT_TRUE(ours) << ours.error().message();
  asio::io_context io;
  asio::ip::tcp::acceptor plain(
      io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  asio::ip::tcp::socket client(io);
  client.connect(plain.local_endpoint());
  asio::ip::tcp::socket accepted = plain.accept();

  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(
      reinterpret_cast<HANDLE>(
          static_cast<uintptr_t>(ours->get()->acceptor.native_handle())),
      &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "our listener is inheritable";
  ASSERT_TRUE(::GetHandleInformation(
      reinterpret_cast<HANDLE>(static_cast<uintptr_t>(plain.native_handle())),
      &flags));
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u)
      << "the plain socket should show what a child could inherit";

  const std::vector<uint64_t> handles = {
      static_cast<uint64_t>(ours->get()->acceptor.native_handle()),
      static_cast<uint64_t>(plain.native_handle()),
      static_cast<uint64_t>(client.native_handle()),
      static_cast<uint64_t>(accepted.native_handle())};
  std::string list;
  for (uint64_t handle : handles) list += std::to_string(handle) + "\n";
  ASSERT_FALSE(writeFile(dir.file(std::string(kHandlesFile)), list));

  const Expected<ProgramRun> run = runProgram(
      ::testing::internal::GetArgvs().front(),
      childArguments(kCheckTest, dir.path()), std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exitStatus, 0) << run->output;
  EXPECT_EQ(readFile(dir.file(std::string(kAnswerFile))).value_or("?"),
            "closed\nclosed\nclosed\nclosed\n");
}

TEST(ProcessWindowsTest, DISABLED_SocketCheckChild) {
  const std::string folder = childFolder();
  if (folder.empty()) GTEST_SKIP() << "runs as a child only";
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const Expected<std::string> list =
      readFile(joinPlatformPath(folder, kHandlesFile));
  ASSERT_TRUE(list);
  std::istringstream in(*list);
  std::string answer;
  uint64_t value = 0;
  while (in >> value) answer += isOpenSocket(value) ? "open\n" : "closed\n";
  ASSERT_FALSE(writeFile(joinPlatformPath(folder, kAnswerFile), answer));
}

}  // namespace
