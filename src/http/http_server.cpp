#include "http/http_server.h"

#include <boost/asio/error.hpp>
#include <exception>
#include <new>
#include <optional>

#include "core/text.h"
#include "http/accept_error.h"
#include "http/connection_owner.h"
#include "http/http_connection.h"
#include "platform/socket_abort.h"
#include "platform/thread_start.h"

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

const Error errServerClosed = Error::make("http: Server closed");

namespace {

constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(5);
constexpr auto kLastAcceptRetry = std::chrono::seconds(1);

// Aborts the blocked calls of the connections; the idle ones only, or all.
void abortConnections(httpServer::State& state, bool idleOnly) {
  for (const auto& connection : state.connections) {
    if (!idleOnly || connection->idle)
      abortSocket(nativeOf(connection->socket));
  }
}

// Closes the listener. Caller holds mu, so that beginClosing never aborts
// a handle that has been closed and perhaps reused.
void closeListener(httpServer::State& state) {
  error_code ignored;
  state.listener->acceptor.close(ignored);
}

// Begins closing: no more connections are accepted. Caller holds mu.
// Returns where the listener listens when an accept may have to be woken.
std::optional<asio::ip::tcp::endpoint> beginClosing(httpServer::State& state) {
  if (state.closing) return std::nullopt;
  state.closing = true;
  state.changed.notify_all();
  if (!state.listener->acceptor.is_open()) return std::nullopt;
  abortSocket(static_cast<intptr_t>(state.listener->acceptor.native_handle()));
  error_code error;
  const auto endpoint = state.listener->acceptor.local_endpoint(error);
  if (error) return std::nullopt;
  return endpoint;
}

// Connects to the listener once, so that a blocked accept returns and sees
// that the server is closing: not every system ends an accept when its
// socket is shut down.
void wakeAccept(const std::optional<asio::ip::tcp::endpoint>& endpoint) {
  if (!endpoint) return;
  try {
    asio::io_context io(1);
    asio::ip::tcp::socket socket(io);
    error_code ignored;
    socket.connect(*endpoint, ignored);
  } catch (const std::exception&) {
    // Without memory for the socket the abort above has to do.
  }
}

// Ends a connection that is not served: it closes without a reply.
void forgetConnection(httpServer::State& state,
                      const std::shared_ptr<httpConnection>& connection) {
  {
    std::lock_guard lock(state.mu);
    state.connections.erase(connection);
    state.changed.notify_all();
  }
  error_code ignored;
  connection->socket.close(ignored);
}

// Hands an accepted socket to a thread of its own, which first looks up
// whose program connected.
// Whether the connection's program may be served. Without memory to find
// its owner the connection is closed unserved: it was not checked.
bool admitted(httpServer::State& state, httpConnection& connection) {
  if (!state.settings.ownUserOnly) return true;
  try {
    return ownerAdmits(connection.socket, state.log);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void startConnection(const std::shared_ptr<httpServer::State>& state,
                     asio::ip::tcp::socket socket) {
  auto connection = std::make_shared<httpConnection>(std::move(socket));
  {
    std::lock_guard lock(state->mu);
    if (state->closing) return;  // the socket closes with connection
    state->connections.insert(connection);
  }
  const Error error = startThread(connectionStackSize(), [state, connection] {
    if (!admitted(*state, *connection)) {
      forgetConnection(*state, connection);
      return;
    }
    serveConnection(state, connection);
  });
  if (!error) return;
  state->log.Write("http: Accept error: " + error.message());
  std::lock_guard lock(state->mu);
  state->connections.erase(connection);
}

}  // namespace

bool httpServer::State::setActive(httpConnection& connection) {
  std::lock_guard lock(mu);
  if (closing) return false;
  connection.idle = false;
  return true;
}

bool httpServer::State::setIdle(httpConnection& connection) {
  std::lock_guard lock(mu);
  if (closing) return false;
  connection.idle = true;
  return true;
}

httpServer::httpServer(std::unique_ptr<loopbackListener> listener,
                       std::shared_ptr<Server> handler, Logger log,
                       httpSettings settings)
    : state_(std::make_shared<State>()) {
  state_->listener = std::move(listener);
  state_->handler = std::move(handler);
  state_->log = std::move(log);
  state_->settings = settings;
}

httpServer::~httpServer() { close(); }

Error httpServer::serve() {
  Clock::duration retry = kFirstAcceptRetry;
  Error result;
  for (;;) {
    asio::ip::tcp::socket socket(state_->listener->io);
    error_code error;
    state_->listener->acceptor.accept(socket, error);
    std::unique_lock lock(state_->mu);
    if (state_->closing) {
      result = errServerClosed;
      closeListener(*state_);
      break;
    }
    if (error) {
      const acceptAction action = acceptErrorAction(error);
      if (action == acceptAction::kRetry) continue;
      if (action == acceptAction::kPauseAndRetry) {
        state_->log.Write("http: Accept error: " + error.message() +
                          "; retrying in " + durationText(retry));
        state_->changed.wait_for(lock, retry, [&] { return state_->closing; });
        retry = std::min<Clock::duration>(retry * 2, kLastAcceptRetry);
        continue;
      }
      result = Error::make("accept: " + error.message());
      closeListener(*state_);
      break;
    }
    lock.unlock();
    retry = kFirstAcceptRetry;
    try {
      startConnection(state_, std::move(socket));
    } catch (const std::exception& e) {
      state_->log.Write(std::string("http: Accept error: ") + e.what());
    }
  }
  return result;
}

Error httpServer::shutdown(Clock::duration limit) {
  std::unique_lock lock(state_->mu);
  const auto listening = beginClosing(*state_);
  abortConnections(*state_, true);
  lock.unlock();
  wakeAccept(listening);
  lock.lock();
  if (state_->changed.wait_for(lock, limit,
                               [&] { return state_->connections.empty(); })) {
    return Error();
  }
  return Error::make("context deadline exceeded");
}

void httpServer::close() {
  std::unique_lock lock(state_->mu);
  const auto listening = beginClosing(*state_);
  abortConnections(*state_, false);
  lock.unlock();
  wakeAccept(listening);
}
