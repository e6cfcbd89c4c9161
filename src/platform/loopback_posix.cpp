#include "platform/loopback.h"

boost::system::error_code makeAddressExclusive(
    boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  return ec;
}
