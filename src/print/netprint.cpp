#include "print/netprint.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <utility>

#include "core/ip_text.h"
#include "platform/tcp_connect.h"
#include "print/replies.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::string_view kScheme = "tcp://";
constexpr std::string_view kNetwork = "tcp4";
constexpr uint16_t kFirstPrinterPort = 9100;
constexpr uint16_t kLastPrinterPort = 9109;
constexpr size_t kSendChunk = 1 << 20;
// How long a printer gets to close its side after the end of the data.
constexpr auto kCloseLinger = std::chrono::seconds(2);

struct addressRange {
  std::array<uint8_t, 4> base;
  int prefixLength;
};

// The private IPv4 ranges, in the order they are tried.
constexpr std::array<addressRange, 3> kPrivateRanges = {{
    {{10, 0, 0, 0}, 8},
    {{172, 16, 0, 0}, 12},
    {{192, 168, 0, 0}, 16},
}};

uint32_t addressValue(const std::array<uint8_t, 4>& address) {
  return (uint32_t{address[0]} << 24) | (uint32_t{address[1]} << 16) |
         (uint32_t{address[2]} << 8) | uint32_t{address[3]};
}

bool inRange(const std::array<uint8_t, 4>& address, const addressRange& range) {
  const uint32_t mask = ~uint32_t{0} << (32 - range.prefixLength);
  return (addressValue(address) & mask) == (addressValue(range.base) & mask);
}

Error asioError(const error_code& error) {
  return Error::make(error.message());
}

// A TCP connection on its own io_context: every operation runs to its end on
// the calling thread, bounded by a timer or a context.
class tcpConnection final : public netConnection {
 public:
  tcpConnection() : socket_(io_) {}
  ~tcpConnection() override { close(); }

  Error connect(const Context& context, const ipv4Endpoint& target);
  Error setWriteDeadline(Clock::time_point deadline) override {
    deadline_ = deadline;
    return Error();
  }
  netWriteResult write(std::string_view data) override;
  Error close() override;

 private:
  netWriteResult writeAll(std::string_view data);
  // Reads and discards what the printer sends until an error or the end.
  // Unread bytes would make the close a reset, which may drop data still
  // queued for the printer.
  void discardIncoming(std::function<void(const error_code&)> ended);
  // Waits a little for the printer's orderly close; the error of a printer
  // that reset the connection instead, since then it may not have taken
  // every byte.
  Error lingerForPrinter();

  asio::io_context io_{1};
  asio::ip::tcp::socket socket_;
  std::optional<Clock::time_point> deadline_;
  std::array<char, 4096> discard_;
  bool discarding_ = false;  // the discarding read re-arms itself
  bool sentAll_ = false;
};

Error tcpConnection::connect(const Context& context,
                             const ipv4Endpoint& target) {
  if (Error ended = context.err()) return ended;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(target.address),
                                         target.port);
  const error_code result = connectSocket(io_, socket_, endpoint, context);
  if (!result) return Error();
  if (Error ended = context.err()) return ended;
  return asioError(result);
}

netWriteResult tcpConnection::write(std::string_view data) {
  // Only starting the operations can throw (allocation), and that happens
  // before any byte is handed to the network.
  try {
    return writeAll(data);
  } catch (const std::exception& e) {
    return {0, Error::make(std::string("write: ") + e.what())};
  }
}

netWriteResult tcpConnection::writeAll(std::string_view data) {
  const Error timedOut = Error::make("write deadline exceeded");
  if (deadline_ && Clock::now() >= *deadline_) return {0, timedOut};
  netWriteResult sent;
  error_code result;
  bool expired = false;
  asio::steady_timer timer(io_);
  if (deadline_) {
    timer.expires_at(*deadline_);
    timer.async_wait([&](const error_code& e) {
      if (e) return;
      expired = true;
      error_code ignored;
      socket_.cancel(ignored);
    });
  }
  // At most kSendChunk bytes per send: enough to keep the socket buffer
  // full, and a bound on what a cancelled send could leave uncounted where
  // the system reports nothing of a send it cancelled.
  const auto chunked = [](const error_code& e, size_t) -> size_t {
    return e ? 0 : kSendChunk;
  };
  asio::async_write(socket_, asio::buffer(data.data(), data.size()), chunked,
                    [&](const error_code& e, size_t written) {
                      result = e;
                      sent.written = written;
                      timer.cancel();
                      discarding_ = false;
                      error_code ignored;
                      socket_.cancel(ignored);  // the discarding read
                    });
  discarding_ = true;
  discardIncoming(nullptr);
  io_.restart();
  io_.run();
  if (result) {
    sent.error = expired ? timedOut : asioError(result);
    sent.interrupted = expired;
  }
  sentAll_ = !result;
  return sent;
}

void tcpConnection::discardIncoming(
    std::function<void(const error_code&)> ended) {
  socket_.async_read_some(
      asio::buffer(discard_),
      [this, ended = std::move(ended)](const error_code& e, size_t) mutable {
        if (!e && discarding_) return discardIncoming(std::move(ended));
        discarding_ = false;
        if (ended) ended(e);
      });
}

Error tcpConnection::lingerForPrinter() {
  error_code result;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, result);
  if (result) return asioError(result);
  auto until = Clock::now() + kCloseLinger;
  if (deadline_ && *deadline_ < until) until = *deadline_;
  asio::steady_timer timer(io_);
  timer.expires_at(until);
  bool waitedOut = false;
  timer.async_wait([this, &waitedOut](const error_code& e) {
    if (e) return;
    waitedOut = true;
    discarding_ = false;
    error_code ignored;
    socket_.cancel(ignored);
  });
  error_code ended;
  discarding_ = true;
  discardIncoming([&timer, &ended](const error_code& e) {
    ended = e;
    timer.cancel();
  });
  io_.restart();
  io_.run();
  // A printer that keeps its side open past the wait has had every byte
  // handed to it without complaint.
  if (waitedOut || !ended || ended == asio::error::eof) return Error();
  return asioError(ended);
}

Error tcpConnection::close() {
  if (!socket_.is_open()) return Error();
  Error lingered;
  if (sentAll_) {
    try {
      lingered = lingerForPrinter();
    } catch (const std::exception&) {
      // Without memory for the wait, the connection closes at once.
    }
  }
  error_code result;
  socket_.close(result);
  if (lingered) return lingered;
  return result ? asioError(result) : Error();
}

// Connects within the caller's context and the dial limit. The derived
// context bounds the connect alone and ends as soon as it returns.
Expected<std::unique_ptr<netConnection>> dialPrinter(
    const netDial& dial, const Context& context,
    std::chrono::steady_clock::duration timeout, const std::string& address) {
  if (!dial) return Unexpected(Error::make("no dial operation"));
  const Context dialContext = context.withTimeout(timeout);
  auto connected = dial(dialContext, kNetwork, address);
  dialContext.cancel();
  if (connected && !*connected) {
    return Unexpected(Error::make("no connection"));
  }
  return connected;
}

}  // namespace

std::string netPrinterAddr::text() const {
  return ipv4Text(address) + ':' + std::to_string(port);
}

std::optional<netPrinterAddr> parseNetPrinter(std::string_view name) {
  if (!name.starts_with(kScheme)) return std::nullopt;
  const auto endpoint = parseIPv4Endpoint(name.substr(kScheme.size()));
  if (!endpoint) return std::nullopt;
  return netPrinterAddr{endpoint->address, endpoint->port};
}

bool privatePrinterAddr(const netPrinterAddr& printer) {
  if (printer.port < kFirstPrinterPort || printer.port > kLastPrinterPort) {
    return false;
  }
  for (const addressRange& range : kPrivateRanges) {
    if (inRange(printer.address, range)) return true;
  }
  return false;
}

Expected<std::unique_ptr<netConnection>> tcpDial(const Context& context,
                                                 std::string_view network,
                                                 std::string_view address) {
  if (network != kNetwork) {
    return Unexpected(
        Error::make("unsupported network " + std::string(network)));
  }
  const auto target = parseIPv4Endpoint(address);
  if (!target) {
    return Unexpected(
        Error::make("not an IPv4 address and port: " + std::string(address)));
  }
  // Asio is called through its error_code overloads; what may still throw
  // (allocation, making the io_context) is caught here.
  try {
    auto connection = std::make_unique<tcpConnection>();
    if (Error err = connection->connect(context, *target)) {
      return Unexpected(err);
    }
    return connection;
  } catch (const std::exception& e) {
    return Unexpected(Error::make(std::string("connect: ") + e.what()));
  }
}

Expected<std::vector<Printer>> netBackend::List(const Context&) {
  return std::vector<Printer>();
}

Error netBackend::Print(const Context& context, std::string_view printer,
                        std::string_view, std::string_view data) {
  const auto target = parseNetPrinter(printer);
  if (!target || !allow || !allow(*target)) return errPrinterNotFound;
  const std::string address = target->text();

  const auto connected = dialPrinter(dial, context, dialTimeout, address);
  if (!connected) return wrap("connect " + address, connected.error());
  netConnection& connection = **connected;

  const auto deadline = netConnection::Clock::now() + writeTimeout;
  if (Error err = connection.setWriteDeadline(deadline)) {
    connection.close();
    return wrap("send to " + address, err);
  }
  const netWriteResult sent = connection.write(data);
  if (sent.error) {
    connection.close();
    const Error err = wrap("send to " + address, sent.error);
    return sent.written > 0 || sent.interrupted ? printUnknown(err) : err;
  }
  if (Error err = connection.close()) {
    return printUnknown(wrap("close " + address, err));
  }
  return Error();
}

std::unique_ptr<netBackend> newNetBackend() {
  auto backend = std::make_unique<netBackend>();
  backend->allow = privatePrinterAddr;
  backend->dial = tcpDial;
  return backend;
}
