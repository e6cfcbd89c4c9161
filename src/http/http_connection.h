// What the accept loop and the connection threads of the HTTP server share.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "data/logfile.h"
#include "http/api.h"
#include "http/http_server.h"
#include "http/socket_deadline.h"
#include "platform/loopback.h"

// One accepted connection, served by a thread of its own.
struct httpConnection {
  explicit httpConnection(boost::asio::ip::tcp::socket socket)
      : socket(std::move(socket)),
        accepted(std::chrono::steady_clock::now()),
        deadline(static_cast<intptr_t>(this->socket.native_handle())) {}
  boost::asio::ip::tcp::socket socket;
  std::chrono::steady_clock::time_point accepted;
  bool idle = true;  // waiting for a request; guarded by State::mu
  // The deadline of the step running on the socket; declared after it, so
  // that it ends first.
  socketDeadline deadline;
};

struct httpServer::State {
  std::unique_ptr<loopbackListener> listener;
  std::shared_ptr<Server> handler;
  Logger log;
  httpSettings settings;

  std::mutex mu;
  std::condition_variable changed;  // a connection ended, or closing began
  std::set<std::shared_ptr<httpConnection>> connections;
  bool closing = false;

  // Marks the connection as serving a request; false when the server is
  // closing and the connection should end instead.
  bool setActive(httpConnection& connection);
  // Marks it as waiting for the next request; false when closing.
  bool setIdle(httpConnection& connection);
};

// The socket's handle, as abortSocket takes it.
inline intptr_t nativeOf(boost::asio::ip::tcp::socket& socket) {
  return static_cast<intptr_t>(socket.native_handle());
}

// The most a connection's read buffer holds: a whole header, or one read of
// body bytes with what is left of the text before them.
size_t readBufferLimit(const httpSettings& settings);

// Serves requests on the connection until it ends, then removes it from the
// server and closes it.
void serveConnection(std::shared_ptr<httpServer::State> server,
                     std::shared_ptr<httpConnection> connection);
