// Listening on a loopback address so that no other socket can listen on the
// same address at the same time: the operating system's refusal is what
// keeps a single helper on its port. IPv4 only, bound to exactly the given
// host and port.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string_view>

#include "core/error.h"

// The cause in the chain of a listen that failed because another socket
// has the address: "address already in use".
extern const Error errAddressInUse;

// A listening TCP socket on a loopback address, owned by whoever holds it.
struct loopbackListener {
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
};

// Listens on address, "a.b.c.d:port" with a 127.x.x.x address (port 0 takes
// a free port; acceptor.local_endpoint() tells which). The error names the
// address and the step that failed; when another socket has the address,
// errAddressInUse is in its chain.
Expected<std::unique_ptr<loopbackListener>> listenLoopback(
    std::string_view address);

// The platform's part, applied before bind: on Windows SO_EXCLUSIVEADDRUSE
// (never SO_REUSEADDR, which there lets another socket take the address);
// on Linux SO_REUSEADDR, which still refuses a second listener but lets a
// new one bind while connections of an old one sit in TIME_WAIT.
boost::system::error_code makeAddressExclusive(
    boost::asio::ip::tcp::acceptor& acceptor);
// Keeps the listening socket out of every program this one starts (a child
// that outlived us would hold the port): not inheritable on Windows,
// close-on-exec on Linux.
boost::system::error_code keepFromChildren(
    boost::asio::ip::tcp::acceptor& acceptor);
