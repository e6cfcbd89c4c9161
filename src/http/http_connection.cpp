// The request loop of one connection: blocking reads and writes, each step
// bounded by a deadline on the shared timer thread that shuts the socket
// down when it passes.
#include "http/http_connection.h"

// g++ 12 warns that Beast's optional content length may be used
// uninitialized: a false alarm inside Boost's parser.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <exception>
#include <optional>

#include "core/timer_thread.h"
#include "http/in_place_body.h"
#include "http/request_target.h"
#include "platform/socket_abort.h"
#include "platform/thread_start.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFirstRead = 4096;
// Body bytes that go through the connection's buffer (a chunked body's) are
// read in reads of this size, so that a large body does not cost a system
// call every few kilobytes.
constexpr size_t kBodyRead = 64 << 10;
constexpr size_t kWatchStackSize = 64 << 10;
// How long a connection that is closed with request bytes still coming
// reads them away first, so that closing does not reset the connection and
// destroy the reply before the client has read it.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

const Error errClientGone = Error::make("client went away");

// A deadline for the blocking calls made while it lives; one at a time on
// a connection.
class stepDeadline {
 public:
  stepDeadline(httpConnection& connection, Clock::time_point when)
      : deadline_(connection.deadline) {
    deadline_.begin(when);
  }
  ~stepDeadline() { expired(); }
  stepDeadline(const stepDeadline&) = delete;
  stepDeadline& operator=(const stepDeadline&) = delete;
  // Whether the deadline ended the step; ends the step, so it is read after
  // the blocking call returned.
  bool expired() {
    if (!ended_) {
      expired_ = deadline_.end();
      ended_ = true;
    }
    return expired_;
  }

 private:
  socketDeadline& deadline_;
  bool ended_ = false;
  bool expired_ = false;
};

// Watches a connection for its client going away while a handler waits:
// a peek that gives end of stream or an error cancels the context of the
// request being handled. Bytes of a next request end the watch without
// cancelling anything.
class clientWatch {
 public:
  explicit clientWatch(std::shared_ptr<httpConnection> connection)
      : connection_(std::move(connection)) {}
  ~clientWatch() {
    abortSocket(nativeOf(connection_->socket));
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return !running_; });
  }

  // Cancels context when the client goes away before release().
  void watch(const Context& context) {
    std::lock_guard lock(mu_);
    current_ = context;
    if (running_) return;
    running_ = true;
    if (startThread(kWatchStackSize, [this] { peek(); })) running_ = false;
  }
  void release() {
    std::lock_guard lock(mu_);
    current_.reset();
  }

 private:
  void peek() {
    char byte;
    error_code error;
    const size_t got = connection_->socket.receive(
        asio::buffer(&byte, 1), asio::socket_base::message_peek, error);
    std::lock_guard lock(mu_);
    if ((error || got == 0) && current_) current_->cancel(errClientGone);
    running_ = false;
    done_.notify_all();
  }

  std::shared_ptr<httpConnection> connection_;
  std::mutex mu_;
  std::condition_variable done_;
  bool running_ = false;
  std::optional<Context> current_;
};

std::string_view reasonOf(int status) {
  return http::obsolete_reason(static_cast<http::status>(status));
}

// One request as the handlers see it, over the parser of its headers.
class connectionRequest final : public httpRequest {
 public:
  connectionRequest(httpConnection& connection, beast::flat_buffer& buffer,
                    http::request_parser<inPlaceBody>& parser,
                    clientWatch& watch, Clock::time_point readDeadline)
      : connection_(connection),
        buffer_(buffer),
        parser_(parser),
        watch_(watch),
        readDeadline_(readDeadline) {}
  ~connectionRequest() override { watch_.release(); }

  // Checks what the handlers rely on; the error makes a 400 reply.
  Error prepare() {
    const auto& message = parser_.get();
    Expected<requestTarget> target = parseRequestTarget(message.target());
    if (!target) return target.error();
    target_ = std::move(*target);
    const auto hosts = message.equal_range(http::field::host);
    const auto count = std::distance(hosts.first, hosts.second);
    if (count > 1) return Error::make("too many Host headers");
    if (count == 0 && message.version() >= 11 && target_.host.empty()) {
      return Error::make("missing required Host header");
    }
    host_ = target_.host.empty() && count == 1
                ? std::string(hosts.first->value())
                : target_.host;
    return Error();
  }

  std::string_view method() const override {
    return parser_.get().method_string();
  }
  std::string_view path() const override { return target_.path; }
  std::string_view host() const override { return host_; }
  std::vector<std::string_view> headerValues(
      std::string_view name) const override {
    std::vector<std::string_view> values;
    const auto range = parser_.get().equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      values.push_back(it->value());
    }
    return values;
  }
  std::optional<uint64_t> contentLength() const override {
    const auto length = parser_.content_length();
    if (!length) return std::nullopt;
    return *length;
  }
  Expected<size_t> readBody(char* out, size_t size) override;
  Context context() override {
    if (!context_) {
      context_ = Context::background().withCancel();
      if (parser_.is_done()) watch_.watch(*context_);
    }
    return *context_;
  }

  bool bodyDone() const { return parser_.is_done(); }
  bool keepAlive() const { return parser_.keep_alive(); }
  unsigned version() const { return parser_.get().version(); }

 private:
  Error sendContinue();
  // Whether the body's remaining bytes are a known number of the stream's
  // next bytes (not a chunked body's): those can be read from the socket
  // straight into the handler's buffer, once the connection's buffer holds
  // none of them.
  bool knownLengthLeft() const;
  void readStraight(char* out, size_t size, error_code& error);
  // Hands the bytes already in the connection's buffer to the body alone,
  // so that the reads after find the buffer empty and go straight.
  void drainBuffered(error_code& error);

  httpConnection& connection_;
  beast::flat_buffer& buffer_;
  http::request_parser<inPlaceBody>& parser_;
  clientWatch& watch_;
  Clock::time_point readDeadline_;
  requestTarget target_;
  std::string host_;
  std::optional<Context> context_;
  bool continueSent_ = false;
};

Error connectionRequest::sendContinue() {
  continueSent_ = true;
  const auto expect = parser_.get()[http::field::expect];
  if (version() < 11 || !beast::iequals(expect, "100-continue")) {
    return Error();
  }
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  stepDeadline deadline(connection_, readDeadline_);
  error_code error;
  asio::write(connection_.socket, asio::buffer(kContinue), error);
  return error ? Error::make("write: " + error.message()) : Error();
}

Expected<size_t> connectionRequest::readBody(char* out, size_t size) {
  if (parser_.is_done() || size == 0) return 0;
  if (!continueSent_) {
    if (Error error = sendContinue()) return Unexpected(error);
  }
  auto& body = parser_.get().body();
  body.data = out;
  body.size = size;
  error_code error;
  bool expired;
  {
    stepDeadline deadline(connection_, readDeadline_);
    if (knownLengthLeft()) {
      if (buffer_.size() > 0) {
        drainBuffered(error);
      } else {
        readStraight(out, size, error);
      }
    } else {
      if (buffer_.capacity() < kBodyRead) buffer_.reserve(kBodyRead);
      http::read(connection_.socket, buffer_, parser_, error);
    }
    expired = deadline.expired();
  }
  // An idle connection keeps only a small buffer.
  if (parser_.is_done()) buffer_.shrink_to_fit();
  if (error == http::error::need_buffer) error = {};
  if (expired) return Unexpected(Error::make("read: i/o timeout"));
  if (error) return Unexpected(Error::make("read: " + error.message()));
  return size - body.size;
}

bool connectionRequest::knownLengthLeft() const {
  return !parser_.chunked() && parser_.content_length_remaining();
}

void connectionRequest::drainBuffered(error_code& error) {
  const size_t used = parser_.put(buffer_.data(), error);
  buffer_.consume(used);
}

void connectionRequest::readStraight(char* out, size_t size,
                                     error_code& error) {
  const size_t wanted = static_cast<size_t>(
      std::min<uint64_t>(size, *parser_.content_length_remaining()));
  const size_t got =
      connection_.socket.read_some(asio::buffer(out, wanted), error);
  if (error == asio::error::eof) error = http::error::partial_message;
  if (error) return;
  // The parser counts the bytes in place: they are where it would copy
  // them to.
  auto& body = parser_.get().body();
  body.inPlace = true;
  parser_.put(asio::buffer(out, got), error);
  body.inPlace = false;
}

// The reply to one request, written at once by send().
class connectionResponse final : public httpResponse {
 public:
  connectionResponse(httpConnection& connection,
                     const connectionRequest& request, bool closing,
                     Clock::time_point writeDeadline)
      : connection_(connection),
        request_(request),
        closing_(closing),
        writeDeadline_(writeDeadline) {}

  void send(int status, std::string_view body) override;
  bool sent() const { return sent_; }
  // Whether the connection can serve another request.
  bool keepAlive() const { return sent_ && !close_ && !failed_; }

 private:
  httpConnection& connection_;
  const connectionRequest& request_;
  bool closing_;
  Clock::time_point writeDeadline_;
  bool sent_ = false;
  bool close_ = false;
  bool failed_ = false;
};

void connectionResponse::send(int status, std::string_view body) {
  if (sent_) return;
  sent_ = true;
  close_ = closing_ || !request_.keepAlive() || !request_.bodyDone();
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text += reasonOf(status);
  text += "\r\n";
  for (const auto& [name, value] : headers_.all()) {
    text += name + ": " + value + "\r\n";
  }
  if (close_) {
    text += "Connection: close\r\n";
  } else if (request_.version() < 11) {
    text += "Connection: keep-alive\r\n";
  }
  text += "\r\n";
  // A reply to HEAD has no body (RFC 9110 9.3.2): bytes after its headers
  // would be read as the next reply.
  if (request_.method() != "HEAD") text += body;
  stepDeadline deadline(connection_, writeDeadline_);
  error_code error;
  asio::write(connection_.socket, asio::buffer(text), error);
  failed_ = bool(error);
}

// A reply of the server itself, for a request it cannot hand to the API.
void sendPlain(httpConnection& connection, int status,
               Clock::time_point deadline) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text += reasonOf(status);
  const std::string body = text.substr(9);
  text +=
      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
      "close\r\n\r\n" +
      body;
  stepDeadline step(connection, deadline);
  error_code error;
  asio::write(connection.socket, asio::buffer(text), error);
}

// Reads the first bytes of the next request; false when the connection
// ended or the deadline passed first.
bool awaitRequest(httpConnection& connection, beast::flat_buffer& buffer,
                  Clock::time_point deadline) {
  stepDeadline step(connection, deadline);
  error_code error;
  const size_t got =
      connection.socket.read_some(buffer.prepare(kFirstRead), error);
  if (error || got == 0) return false;
  buffer.commit(got);
  return true;
}

// Lets the client finish sending before the connection closes.
void lingerAndClose(httpConnection& connection) {
  error_code error;
  connection.socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  if (!error) {
    stepDeadline step(connection, Clock::now() + kLingerTime);
    char sink[4096];
    while (!error) connection.socket.read_some(asio::buffer(sink), error);
  }
}

// Whether the buffer holds a request's whole header: the parser takes no
// leading empty lines and stops at the first empty line, so with a CR LF CR
// LF in the buffer it finishes or fails without reading from the socket.
bool headerBuffered(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  const std::string_view text(static_cast<const char*>(data.data()),
                              data.size());
  return text.find("\r\n\r\n") != std::string_view::npos;
}

// A request the parser refused, as opposed to a connection that ended.
bool malformedRequest(const error_code& error) {
  static const error_code kParseError = http::error::bad_method;
  return error && error.category() == kParseError.category() &&
         error != http::error::end_of_stream &&
         error != http::error::partial_message;
}

struct requestOutcome {
  bool keepAlive = false;
  bool bodyLeft = false;  // request bytes may still be coming
};

// Reads one request's headers, hands it to the API and writes the reply.
requestOutcome serveRequest(httpServer::State& server,
                            httpConnection& connection,
                            beast::flat_buffer& buffer, clientWatch& watch,
                            Clock::time_point start) {
  const httpSettings& settings = server.settings;
  http::request_parser<inPlaceBody> parser;
  parser.header_limit(static_cast<uint32_t>(settings.maxHeaderBytes));
  parser.body_limit(boost::none);  // the handlers limit what they read
  error_code error;
  {
    // A header already in the buffer is parsed without reading, so it
    // needs no deadline (one timer entry less per request).
    std::optional<stepDeadline> step;
    if (!headerBuffered(buffer)) {
      step.emplace(connection, start + std::min(settings.readHeaderTimeout,
                                                settings.readTimeout));
    }
    http::read_header(connection.socket, buffer, parser, error);
    if (step && step->expired()) return {};
  }
  const auto writeDeadline = Clock::now() + settings.writeTimeout;
  if (error == http::error::header_limit) {
    sendPlain(connection, 431, writeDeadline);
    return {false, true};
  }
  if (malformedRequest(error)) {
    sendPlain(connection, 400, writeDeadline);
    return {false, true};
  }
  if (error) return {};  // the client went away or the connection failed
  connectionRequest request(connection, buffer, parser, watch,
                            start + settings.readTimeout);
  if (request.prepare()) {
    sendPlain(connection, 400, writeDeadline);
    return {false, !parser.is_done()};
  }
  bool closing;
  {
    std::lock_guard lock(server.mu);
    closing = server.closing;
  }
  connectionResponse response(connection, request, closing, writeDeadline);
  server.handler->ServeHTTP(response, request);
  if (!response.sent()) writeError(response, codes::kPrintFailed);
  return {response.keepAlive(), !parser.is_done()};
}

// Logs a line if there is memory for it.
template <typename Make>
void logQuietly(const Logger& log, const Make& make) {
  try {
    log.Write(make());
  } catch (...) {
  }
}

}  // namespace

size_t readBufferLimit(const httpSettings& settings) {
  return settings.maxHeaderBytes + kBodyRead;
}

void serveConnection(std::shared_ptr<httpServer::State> server,
                     std::shared_ptr<httpConnection> connection) {
  try {
    // Bounded: text that is not body (a chunk's extension, a trailer) stays
    // in the buffer until its line ends, and the parser fails with its
    // overflow error instead of buffering without end.
    auto buffer =
        std::make_unique<beast::flat_buffer>(readBufferLimit(server->settings));
    clientWatch watch(connection);
    const httpSettings& settings = server->settings;
    // The first request's headers are due within the header time from the
    // accept; a later one's within it from its first byte.
    Clock::time_point start = connection->accepted;
    Clock::time_point waitUntil = start + settings.readHeaderTimeout;
    for (bool first = true;; first = false) {
      if (buffer->size() == 0 &&
          !awaitRequest(*connection, *buffer, waitUntil)) {
        break;
      }
      if (!first) start = Clock::now();
      if (!server->setActive(*connection)) break;
      const requestOutcome outcome =
          serveRequest(*server, *connection, *buffer, watch, start);
      if (outcome.bodyLeft) lingerAndClose(*connection);
      if (!outcome.keepAlive || !server->setIdle(*connection)) break;
      waitUntil = Clock::now() + settings.idleTimeout;
    }
  } catch (...) {
    // The top of the connection's thread: whatever failed ends this
    // connection only.
    try {
      throw;
    } catch (const std::exception& e) {
      logQuietly(server->log, [&] {
        return std::string("http: serving a connection: ") + e.what();
      });
    } catch (...) {
      logQuietly(server->log, [] {
        return std::string("http: serving a connection failed");
      });
    }
  }
  {
    std::lock_guard lock(server->mu);
    server->connections.erase(connection);
    server->changed.notify_all();
  }
  error_code ignored;
  connection->socket.close(ignored);
}
