#include "print/netprint.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/wine_check_test.h"
#include "print/replies.h"

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Data in which every byte value occurs and no stretch repeats at a short
// period, so lost, doubled or reordered chunks show.
std::string patternData(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16)) & 0xFF);
  }
  return data;
}

bool admitLoopback(const netPrinterAddr& printer) {
  return printer.address[0] == 127;
}

std::unique_ptr<netBackend> loopbackBackend() {
  auto backend = newNetBackend();
  backend->allow = admitLoopback;
  return backend;
}

// A printer on an ephemeral loopback port, served on a thread of its own.
// It takes one connection and reads it as its reader behaviour says.
class loopbackPrinter {
 public:
  enum class reader {
    all,      // reads everything as fast as it can
    never,    // reads nothing until received() is called
    trickle,  // reads a little at a time with pauses until received()
    talks,    // reads everything and answers each read with a status line
  };

  // With closeAfter, the printer closes its side once it has read that many
  // bytes, whatever is still coming (and so resets a sender with more).
  explicit loopbackPrinter(reader behaviour = reader::all,
                           size_t closeAfter = 0)
      : behaviour_(behaviour),
        closeAfter_(closeAfter),
        acceptor_(io_),
        socket_(io_),
        pause_(io_) {
    const asio::ip::tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(any.protocol());
    if (behaviour_ == reader::never || behaviour_ == reader::trickle) {
      // A small fixed window, so the sender's buffers fill quickly.
      acceptor_.set_option(asio::socket_base::receive_buffer_size(16384));
    }
    acceptor_.bind(any);
    acceptor_.listen();
    acceptor_.async_accept(socket_, [this](const error_code& e) {
      if (e) return finish();
      accepted_ = true;
      if (behaviour_ != reader::never) readMore();
    });
    thread_ = std::thread([this] { io_.run(); });
  }

  ~loopbackPrinter() {
    io_.stop();
    thread_.join();
  }

  std::string name() const {
    return "tcp://127.0.0.1:" +
           std::to_string(acceptor_.local_endpoint().port());
  }

  // Every byte of the connection, once the sender has closed it.
  std::string received() {
    // From now on read as fast as possible.
    asio::post(io_, [this] {
      const bool waiting = accepted_ && behaviour_ == reader::never;
      behaviour_ = reader::all;
      if (waiting) readMore();
    });
    auto future = done_.get_future();
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the connection did not end";
      return {};
    }
    return future.get();
  }

 private:
  void readMore() {
    size_t chunk = behaviour_ == reader::trickle ? 65536 : 1 << 20;
    if (closeAfter_ > 0) chunk = std::min(chunk, closeAfter_ - data_.size());
    buffer_.resize(chunk);
    socket_.async_read_some(
        asio::buffer(buffer_), [this](const error_code& e, size_t n) {
          data_.append(buffer_.data(), n);
          if (e || (closeAfter_ > 0 && data_.size() >= closeAfter_)) {
            return finish();
          }
          if (behaviour_ == reader::talks) answer();
          if (behaviour_ != reader::trickle) return readMore();
          pause_.expires_after(20ms);
          pause_.async_wait([this](const error_code& stopped) {
            if (!stopped) readMore();
          });
        });
  }

  // Sends a status line unless one is still on its way.
  void answer() {
    if (answering_) return;
    answering_ = true;
    asio::async_write(
        socket_, asio::buffer(kStatus),
        [this](const error_code&, size_t) { answering_ = false; });
  }

  // The printer closes its side once the sender has ended the data.
  void finish() {
    error_code ignored;
    socket_.close(ignored);
    done_.set_value(std::move(data_));
  }

  static constexpr std::string_view kStatus = "\x13PJL STATUS CODE=10001\r\n";
  bool answering_ = false;

  // Both only change on the listener's thread.
  reader behaviour_;
  const size_t closeAfter_;
  bool accepted_ = false;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ =
      asio::make_work_guard(io_);
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer pause_;
  std::vector<char> buffer_;
  std::string data_;
  std::promise<std::string> done_;
  std::thread thread_;
};

TEST(NetPrinterNameTest, ParsesAndAllows) {
  struct nameCase {
    std::string name;
    std::string canonical;  // empty: not a well-formed name
    bool allowed;
  };
  const std::vector<nameCase> cases = {
      {"tcp://192.168.1.50:9100", "192.168.1.50:9100", true},
      {"tcp://[192.168.1.50]:9100", "192.168.1.50:9100", true},
      {"tcp://10.0.0.5:9109", "10.0.0.5:9109", true},
      {"tcp://10.255.255.255:9105", "10.255.255.255:9105", true},
      {"tcp://172.16.0.0:9100", "172.16.0.0:9100", true},
      {"tcp://172.31.255.255:9109", "172.31.255.255:9109", true},
      {"tcp://192.168.0.0:9100", "192.168.0.0:9100", true},
      // Well formed, but not a destination we print to.
      {"tcp://192.168.1.50:9110", "192.168.1.50:9110", false},
      {"tcp://192.168.1.50:9099", "192.168.1.50:9099", false},
      {"tcp://192.168.1.50:0", "192.168.1.50:0", false},
      {"tcp://192.168.1.50:65535", "192.168.1.50:65535", false},
      {"tcp://127.0.0.1:9100", "127.0.0.1:9100", false},
      {"tcp://172.32.0.1:9100", "172.32.0.1:9100", false},
      {"tcp://172.15.255.255:9100", "172.15.255.255:9100", false},
      {"tcp://192.169.0.1:9100", "192.169.0.1:9100", false},
      {"tcp://11.0.0.1:9100", "11.0.0.1:9100", false},
      {"tcp://169.254.1.1:9100", "169.254.1.1:9100", false},
      {"tcp://203.0.113.7:9100", "203.0.113.7:9100", false},
      {"tcp://0.0.0.0:9100", "0.0.0.0:9100", false},
      {"tcp://255.255.255.255:9100", "255.255.255.255:9100", false},
      // Malformed addresses.
      {"tcp://192.168.001.050:9100", "", false},
      {"tcp://010.0.0.5:9100", "", false},
      {"tcp://10.0.0.256:9100", "", false},
      {"tcp://10.0.0:9100", "", false},
      {"tcp://10.0.0.5.1:9100", "", false},
      {"tcp://10..0.5:9100", "", false},
      {"tcp://10.0.0.5.:9100", "", false},
      {"tcp://.10.0.0.5:9100", "", false},
      {"tcp://10.0.0.+5:9100", "", false},
      {"tcp://10.0.0.1000:9100", "", false},
      {"tcp://0x0a.0.0.5:9100", "", false},
      {"tcp://167772165:9100", "", false},
      {"tcp://printer:9100", "", false},
      {"tcp://:9100", "", false},
      {"tcp://[fd00::1]:9100", "", false},
      {"tcp://[::ffff:10.0.0.5]:9100", "", false},
      {"tcp://[10.0.0.5%eth0]:9100", "", false},
      {"tcp://10.0.0.5%eth0:9100", "", false},
      {"tcp://fd00::1:9100", "", false},
      // Malformed ports.
      {"tcp://192.168.1.50:09100", "", false},
      {"tcp://10.0.0.5:+9100", "", false},
      {"tcp://10.0.0.5: 9100", "", false},
      {"tcp://10.0.0.5:9100 ", "", false},
      {"tcp://10.0.0.5:9100/", "", false},
      {"tcp://10.0.0.5:65536", "", false},
      {"tcp://10.0.0.5:100000", "", false},
      {"tcp://10.0.0.5:", "", false},
      {"tcp://10.0.0.5", "", false},
      // Brackets and the scheme.
      {"tcp://[10.0.0.5]9100", "", false},
      {"tcp://[10.0.0.5:9100", "", false},
      {"tcp://10.0.0.5]:9100", "", false},
      {"tcp://[10.0.0.5]]:9100", "", false},
      {"tcp://[[10.0.0.5]]:9100", "", false},
      {"tcp://[10.0.0.5]:[9100]", "", false},
      {"tcp://[10.0.0.5]:9100]", "", false},
      {"tcp://[]:9100", "", false},
      {"TCP://10.0.0.5:9100", "", false},
      {"tcp:/10.0.0.5:9100", "", false},
      {"udp://10.0.0.5:9100", "", false},
      {"10.0.0.5:9100", "", false},
      {"tcp://", "", false},
      {"", "", false},
  };
  for (const nameCase& c : cases) {
    SCOPED_TRACE("name: \"" + c.name + "\"");
    const auto parsed = parseNetPrinter(c.name);
    if (c.canonical.empty()) {
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->text();
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->text(), c.canonical);
    EXPECT_EQ(privatePrinterAddr(*parsed), c.allowed);
  }
}

TEST(NetBackendLoopbackTest, DeliversEveryByteExactly) {
  loopbackPrinter printer;
  const std::string data = patternData(3 * 1024 * 1024 + 7);
  const Error err = loopbackBackend()->Print(
      Context::background(), printer.name(), "title\twith \"odd\" text", data);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(printer.received() == data) << "the bytes differ";
}

// A printer that answers while it receives must still get every byte: what
// it sends is read, so the close never turns into a reset.
TEST(NetBackendLoopbackTest, PrinterThatTalksBackGetsEverything) {
  for (int round = 0; round < 3; ++round) {
    loopbackPrinter printer(loopbackPrinter::reader::talks);
    const std::string data = patternData(12u << 20);
    const Error err = loopbackBackend()->Print(Context::background(),
                                               printer.name(), "", data);
    ASSERT_FALSE(err) << err.message();
    const std::string received = printer.received();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the bytes differ";
  }
}

// A printer that closes before it has read every byte resets the connection:
// what it printed is not known. One that read everything and then closed,
// even before the sender's end, has printed.
TEST(NetBackendLoopbackTest, PrinterClosingEarlyIsNotConfirmed) {
  struct {
    std::string_view name;
    size_t size;
    size_t closeAfter;
    std::string_view code;  // empty: printed
  } const cases[] = {
      {"40 KiB, printer reads 4 KiB", 40u << 10, 4u << 10,
       codes::kPrintUnknown},
      {"100 KiB, printer reads 4 KiB", 100u << 10, 4u << 10,
       codes::kPrintUnknown},
      {"40 KiB, printer reads it all and closes", 40u << 10, 40u << 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Wine's sockets end the orderly-close wait without the reset that the
    // printer's close sends; Windows and Linux report it.
    if (!c.code.empty() && runningUnderWine()) continue;
    loopbackPrinter printer(loopbackPrinter::reader::all, c.closeAfter);
    const std::string data = patternData(c.size);
    const Error err = loopbackBackend()->Print(Context::background(),
                                               printer.name(), "", data);
    const std::string received = printer.received();
    if (c.code.empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_TRUE(received == data) << "the bytes differ";
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(printErrorCode(err), c.code) << err.message();
      EXPECT_EQ(received.size(), c.closeAfter);
    }
  }
}

TEST(NetBackendLoopbackTest, ConcurrentPrintsKeepTheirOwnBytes) {
  constexpr size_t kPrints = 4;
  std::vector<std::unique_ptr<loopbackPrinter>> printers;
  std::vector<std::string> data;
  for (size_t i = 0; i < kPrints; ++i) {
    printers.push_back(std::make_unique<loopbackPrinter>());
    data.push_back(patternData(1024 * 1024 + i * 4099).substr(i));
  }
  auto backend = loopbackBackend();
  std::vector<Error> errors(kPrints);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kPrints; ++i) {
    threads.emplace_back([&, i] {
      errors[i] = backend->Print(Context::background(), printers[i]->name(), "",
                                 data[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < kPrints; ++i) {
    SCOPED_TRACE("print " + std::to_string(i));
    EXPECT_FALSE(errors[i]) << errors[i].message();
    EXPECT_TRUE(printers[i]->received() == data[i]) << "the bytes differ";
  }
}

TEST(NetBackendLoopbackTest, RefusedConnectionFailsPlainly) {
  std::string name;
  {
    loopbackPrinter closed;
    name = closed.name();
  }
  const std::string address = name.substr(6);
  const Error err = loopbackBackend()->Print(Context::background(), name, "",
                                             patternData(1000));
  ASSERT_TRUE(err);
  EXPECT_EQ(printErrorCode(err), codes::kPrintFailed) << err.message();
  EXPECT_TRUE(err.message().starts_with("connect " + address + ": "))
      << err.message();
}

// The write deadline is one limit for the whole transfer: a receiver that
// never reads, and one that keeps reading too slowly to take everything in
// time, both end the print with part of the data sent.
TEST(NetBackendLoopbackTest, WriteDeadlineEndsSlowTransferAsUnknown) {
  struct readerCase {
    const char* label;
    loopbackPrinter::reader behaviour;
    size_t size;
  };
  const readerCase cases[] = {
      {"never reads", loopbackPrinter::reader::never, 32u << 20},
      {"reads slowly", loopbackPrinter::reader::trickle, 16u << 20},
  };
  for (const readerCase& c : cases) {
    SCOPED_TRACE(c.label);
    loopbackPrinter printer(c.behaviour);
    auto backend = loopbackBackend();
    backend->writeTimeout = 300ms;
    const std::string data = patternData(c.size);
    const Error err =
        backend->Print(Context::background(), printer.name(), "", data);
    ASSERT_TRUE(err);
    EXPECT_EQ(printErrorCode(err), codes::kPrintUnknown) << err.message();
    const std::string address = printer.name().substr(6);
    EXPECT_EQ(err.message(), "print result unknown: send to " + address +
                                 ": write deadline exceeded");
    const std::string received = printer.received();
    EXPECT_LT(received.size(), data.size());
    EXPECT_TRUE(received == data.substr(0, received.size()))
        << "the bytes that arrived are not the start of the data";
  }
}

// A connection whose every step follows a script, recording what the
// backend asked of it.
struct connectionScript {
  Error deadlineError;
  netWriteResult writeResult;  // written == npos: all of the data
  Error closeError;
};

struct connectionLog {
  std::vector<std::string> dials;  // "network address" of each dial
  std::optional<netConnection::Clock::time_point> deadline;
  int writes = 0;
  int closes = 0;
};

class scriptedConnection : public netConnection {
 public:
  scriptedConnection(connectionScript script, connectionLog& log)
      : script_(std::move(script)), log_(log) {}
  Error setWriteDeadline(Clock::time_point deadline) override {
    log_.deadline = deadline;
    return script_.deadlineError;
  }
  netWriteResult write(std::string_view data) override {
    ++log_.writes;
    netWriteResult result = script_.writeResult;
    if (result.written == std::string::npos) result.written = data.size();
    return result;
  }
  Error close() override {
    ++log_.closes;
    return script_.closeError;
  }

 private:
  connectionScript script_;
  connectionLog& log_;
};

netDial scriptedDial(connectionScript script, connectionLog& log) {
  return [script, &log](const Context&, std::string_view network,
                        std::string_view address)
             -> Expected<std::unique_ptr<netConnection>> {
    log.dials.push_back(std::string(network) + " " + std::string(address));
    return std::make_unique<scriptedConnection>(script, log);
  };
}

TEST(NetBackendScriptedTest, OutcomeOfEachStep) {
  const Error broken = Error::make("broken pipe");
  const Error reset = Error::make("connection reset");
  constexpr size_t kAll = std::string::npos;
  struct outcomeCase {
    const char* label;
    connectionScript script;
    std::string code;  // empty: the print succeeds
    std::string message;
    int writes;
  };
  const std::vector<outcomeCase> cases = {
      {"every step succeeds", {{}, {kAll, {}}, {}}, "", "", 1},
      {"write deadline cannot be set",
       {Error::make("bad deadline"), {kAll, {}}, {}},
       "PRINT_FAILED",
       "send to 10.0.0.5:9100: bad deadline",
       0},
      {"write fails before the first byte",
       {{}, {0, broken}, {}},
       "PRINT_FAILED",
       "send to 10.0.0.5:9100: broken pipe",
       1},
      {"send interrupted having counted nothing",
       {{}, {0, Error::make("write deadline exceeded"), true}, {}},
       "PRINT_UNKNOWN",
       "print result unknown: send to 10.0.0.5:9100: write deadline exceeded",
       1},
      {"write fails after one byte",
       {{}, {1, broken}, {}},
       "PRINT_UNKNOWN",
       "print result unknown: send to 10.0.0.5:9100: broken pipe",
       1},
      {"close fails after a complete write",
       {{}, {kAll, {}}, reset},
       "PRINT_UNKNOWN",
       "print result unknown: close 10.0.0.5:9100: connection reset",
       1},
      {"close fails after a failed write",
       {{}, {0, broken}, reset},
       "PRINT_FAILED",
       "send to 10.0.0.5:9100: broken pipe",
       1},
  };
  for (const outcomeCase& c : cases) {
    SCOPED_TRACE(c.label);
    connectionLog log;
    auto backend = newNetBackend();
    backend->dial = scriptedDial(c.script, log);
    backend->writeTimeout = 7s;
    const auto before = netConnection::Clock::now();
    const Error err = backend->Print(Context::background(),
                                     "tcp://[10.0.0.5]:9100", "", "data");
    const auto after = netConnection::Clock::now();
    if (c.code.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(printErrorCode(err), c.code);
      EXPECT_EQ(err.message(), c.message);
    }
    EXPECT_EQ(log.dials, std::vector<std::string>{"tcp4 10.0.0.5:9100"});
    ASSERT_TRUE(log.deadline.has_value());
    EXPECT_GE(*log.deadline, before + 7s);
    EXPECT_LE(*log.deadline, after + 7s);
    EXPECT_EQ(log.writes, c.writes);
    EXPECT_EQ(log.closes, 1) << "the connection is closed exactly once";
  }
}

TEST(NetBackendTest, RefusedNamesNeverDial) {
  const std::vector<std::string> names = {
      "tcp://192.168.1.50:9110", "tcp://192.168.1.50:09100",
      "tcp://printer:9100",      "tcp://127.0.0.1:9100",
      "tcp://[fd00::1]:9100",    "tcp://203.0.113.7:9100",
      "tcp://10.0.0.5:9100/",    "tcp://10.0.0.5",
      "TCP://10.0.0.5:9100",     "Office",
  };
  connectionLog log;
  auto backend = newNetBackend();
  backend->dial = scriptedDial({}, log);
  for (const std::string& name : names) {
    const Error err = backend->Print(Context::background(), name, "", "data");
    EXPECT_TRUE(err.is(errPrinterNotFound))
        << "name \"" << name << "\": " << err.message();
  }
  EXPECT_TRUE(log.dials.empty()) << "dialled " << log.dials.front();
}

// A dial that never connects: it waits until its context ends.
Expected<std::unique_ptr<netConnection>> hangingDial(
    std::promise<void>& started, const Context& context) {
  started.set_value();
  context.waitFor(std::chrono::hours(1));
  return Unexpected(context.err() ? context.err()
                                  : Error::make("still waiting"));
}

TEST(NetBackendTest, CancelledCallerStopsHangingConnect) {
  std::promise<void> started;
  auto backend = newNetBackend();
  backend->dialTimeout = std::chrono::hours(1);
  backend->dial = [&](const Context& context, std::string_view,
                      std::string_view) {
    return hangingDial(started, context);
  };
  const Context caller = Context::background().withCancel();
  std::thread canceller([&] {
    started.get_future().wait();
    caller.cancel();
  });
  const Error err = backend->Print(caller, "tcp://10.0.0.5:9100", "", "data");
  canceller.join();
  EXPECT_EQ(printErrorCode(err), codes::kPrintFailed);
  EXPECT_EQ(err.message(), "connect 10.0.0.5:9100: context canceled");
}

TEST(NetBackendTest, DialTimeoutEndsHangingConnect) {
  std::promise<void> started;
  auto backend = newNetBackend();
  backend->dialTimeout = 50ms;
  backend->dial = [&](const Context& context, std::string_view,
                      std::string_view) {
    return hangingDial(started, context);
  };
  const Error err =
      backend->Print(Context::background(), "tcp://10.0.0.5:9100", "", "data");
  EXPECT_EQ(printErrorCode(err), codes::kPrintFailed);
  EXPECT_EQ(err.message(), "connect 10.0.0.5:9100: context deadline exceeded");
}

TEST(TcpDialTest, RefusesOtherNetworksAndAddresses) {
  const Context context = Context::background();
  EXPECT_FALSE(tcpDial(context, "tcp6", "127.0.0.1:9100"));
  EXPECT_FALSE(tcpDial(context, "tcp", "127.0.0.1:9100"));
  EXPECT_FALSE(tcpDial(context, "tcp4", "localhost:9100"));
  EXPECT_FALSE(tcpDial(context, "tcp4", "[::1]:9100"));
}

// A listener with a backlog of zero that never accepts holds one finished
// handshake; the kernel then drops further connection requests, so a
// second connect waits until it is abandoned.
TEST(TcpDialTest, EndingContextAbandonsPendingConnect) {
  asio::io_context io;
  asio::ip::tcp::acceptor full(io);
  const asio::ip::tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
  full.open(any.protocol());
  full.bind(any);
  full.listen(0);
  const std::string address =
      "127.0.0.1:" + std::to_string(full.local_endpoint().port());
  auto first = tcpDial(Context::background(), "tcp4", address);
  ASSERT_TRUE(first) << first.error().message();

  const Context context = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    context.cancel();
  });
  auto second = tcpDial(context, "tcp4", address);
  canceller.join();
  ASSERT_FALSE(second) << "the second connect was not held back";
  EXPECT_TRUE(second.error().is(errCanceled)) << second.error().message();
}

// When the deadline stops a write, the count it reports is exactly what the
// network took: the printer, read afterwards, receives that many bytes.
TEST(TcpDialTest, StoppedWriteCountsBytesExactly) {
  loopbackPrinter printer(loopbackPrinter::reader::never);
  auto connection =
      tcpDial(Context::background(), "tcp4", printer.name().substr(6));
  ASSERT_TRUE(connection) << connection.error().message();
  const std::string data = patternData(32u << 20);
  ASSERT_FALSE(
      (*connection)->setWriteDeadline(netConnection::Clock::now() + 300ms));
  const netWriteResult sent = (*connection)->write(data);
  EXPECT_TRUE(sent.error);
  EXPECT_FALSE((*connection)->close());
  const std::string received = printer.received();
  EXPECT_EQ(received.size(), sent.written);
  EXPECT_TRUE(received == data.substr(0, received.size()))
      << "the bytes that arrived are not the start of the data";
}

// The size that tests/e2e/test_netprint.py expects from the print below.
constexpr size_t kNamespaceDataSize = 3 * 1024 * 1024 + 5;

// Prints to a printer in a network namespace made by the end-to-end tests,
// through the real allow rule and connect; skipped unless they name it.
TEST(NetBackendNetnsTest, PrintsToNamespacePrinter) {
  const char* printer = std::getenv("QUILLET_NETNS_PRINTER");
  const char* closed = std::getenv("QUILLET_NETNS_CLOSED_PRINTER");
  if (!printer || !closed) {
    GTEST_SKIP() << "QUILLET_NETNS_PRINTER and QUILLET_NETNS_CLOSED_PRINTER "
                    "name no namespace printer";
  }
  auto backend = newNetBackend();
  const Error err =
      backend->Print(Context::background(), std::string("tcp://") + printer,
                     "namespace", patternData(kNamespaceDataSize));
  EXPECT_FALSE(err) << err.message();

  const Error refused = backend->Print(
      Context::background(), std::string("tcp://") + closed, "", "data");
  EXPECT_EQ(printErrorCode(refused), codes::kPrintFailed) << refused.message();
  EXPECT_TRUE(refused.message().starts_with(std::string("connect ") + closed))
      << refused.message();
}

}  // namespace
