#include "platform/tcp_connect.h"

#include <boost/asio/post.hpp>
#include <exception>

namespace asio = boost::asio;
using boost::system::error_code;

error_code connectSocket(asio::io_context& io, asio::ip::tcp::socket& socket,
                         const asio::ip::tcp::endpoint& endpoint,
                         const Context& context) {
  error_code result;
  socket.open(endpoint.protocol(), result);
  if (result) return result;
  socket.async_connect(endpoint, [&result](const error_code& e) { result = e; });
  {
    // Posting keeps the socket on this thread.
    Context::Registration stop = context.onDone([&io, &socket] {
      try {
        asio::post(io, [&socket] {
          error_code ignored;
          socket.cancel(ignored);
        });
      } catch (const std::exception&) {
        // Without memory for the cancel, the connect ends on its own.
      }
    });
    io.restart();
    io.run();
  }
  // A cancel posted after the connect finished must not reach a later step.
  io.restart();
  io.poll();
  io.restart();
  return result;
}
