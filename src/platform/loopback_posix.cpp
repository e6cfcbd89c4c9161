/*
 * Sets SO_REUSEADDR through asio, and sets close-on-exec by reading the descriptor flags and
 * adding FD_CLOEXEC, keeping the others; a failing fcntl returns errno as a system error code.
 */
#include <fcntl.h>

#include <cerrno>

#include "platform/loopback.h"

boost::system::error_code makeAddressExclusive(
    boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  return ec;
}

boost::system::error_code keepFromChildren(
    boost::asio::ip::tcp::acceptor& acceptor) {
  const int fd = acceptor.native_handle();
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    return boost::system::error_code(errno, boost::system::system_category());
  }
  return boost::system::error_code();
}
