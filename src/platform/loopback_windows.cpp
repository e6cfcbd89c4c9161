/*
 * Windows settings for a listening acceptor: SO_EXCLUSIVEADDRUSE keeps any other socket from
 * binding the same address and port, and clearing the inherit flag keeps child processes from
 * receiving the socket handle. Each returns the failing call's error code, or an empty code on
 * success.
 */
#include <winsock2.h>

#include "platform/loopback.h"

boost::system::error_code makeAddressExclusive(
    boost::asio::ip::tcp::acceptor& acceptor) {
  const BOOL on = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return boost::system::error_code(::WSAGetLastError(),
                                     boost::asio::error::get_system_category());
  }
  return boost::system::error_code();
}

boost::system::error_code keepFromChildren(
    boost::asio::ip::tcp::acceptor& acceptor) {
  const auto handle = reinterpret_cast<HANDLE>(
      static_cast<uintptr_t>(acceptor.native_handle()));
  if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) {
    return boost::system::error_code(static_cast<int>(::GetLastError()),
                                     boost::system::system_category());
  }
  return boost::system::error_code();
}
