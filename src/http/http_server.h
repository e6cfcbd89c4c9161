// The HTTP/1.1 server of the API: one thread per connection with blocking
// reads and writes, each step bounded by a deadline that the shared timer
// thread enforces by shutting the socket down; and runHTTP, the serving loop
// that runs it until a quit request, a cancellation or a failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/context.h"
#include "core/error.h"
#include "data/logfile.h"
#include "http/api.h"
#include "platform/loopback.h"

struct httpSettings {
  using Duration = std::chrono::steady_clock::duration;
  Duration readTimeout = std::chrono::seconds(60);  // the whole request
  Duration readHeaderTimeout = std::chrono::seconds(10);
  // From the end of a request's headers to the end of its reply.
  Duration writeTimeout = std::chrono::seconds(150);
  Duration idleTimeout = std::chrono::seconds(60);  // between requests
  size_t maxHeaderBytes = 32768;
  Duration shutdownLimit = std::chrono::seconds(5);
  Duration quitPause = std::chrono::milliseconds(100);
  // Serve only programs of this process's user (connection_owner.h).
  bool ownUserOnly = true;
};

// The error with which serving ends after shutdown() or close().
extern const Error errServerClosed;

// Serves the handler on a listener. serve() runs on one thread; shutdown()
// and close() may be called from any other.
class httpServer {
 public:
  httpServer(std::unique_ptr<loopbackListener> listener,
             std::shared_ptr<Server> handler, Logger log,
             httpSettings settings);
  ~httpServer();
  httpServer(const httpServer&) = delete;
  httpServer& operator=(const httpServer&) = delete;

  // Accepts connections until the server is shut down (errServerClosed) or
  // the listener fails (that error). Closes the listener when it returns.
  Error serve();
  // Stops accepting, closes idle connections and waits for active ones to
  // finish; fails when they are not done within the limit.
  Error shutdown(std::chrono::steady_clock::duration limit);
  // Stops accepting and drops every connection at once.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Serves until the context is cancelled (and the admitted prints drain), the
// control endpoint accepts a quit, or serving fails; none for a stop on
// request, the server's error for a failure. Takes the listener.
Error runHTTP(const Context& context,
              std::unique_ptr<loopbackListener> listener,
              std::shared_ptr<Server> server, Logger logger,
              const httpSettings& settings = {});
