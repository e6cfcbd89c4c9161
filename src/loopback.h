// A listening TCP socket on a loopback address, owned by whoever holds it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string_view>

#include "error.h"

struct loopbackListener {
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
};

Expected<std::unique_ptr<loopbackListener>> listenLoopback(
    std::string_view address);
