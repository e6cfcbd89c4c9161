// Making a TCP connection on the calling thread, which blocks until it is
// made, fails, or the caller's context ends.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/context.h"

// Opens socket and connects it to endpoint, running io on this thread. When
// the context ends first, the connect is cancelled from the thread that ends
// it and the result is operation_aborted. io is ready for further use after.
// Throws only what making the operations throws (allocation).
boost::system::error_code connectSocket(
    boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket,
    const boost::asio::ip::tcp::endpoint& endpoint, const Context& context);
