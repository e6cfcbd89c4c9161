#include "http/http_server.h"

// g++ 12 warns that Beast's optional content length may be used
// uninitialized: a false alarm inside Boost's parser.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <thread>

#include "core/base64.h"
#include "http/api_fakes_test.h"

namespace {

using namespace apitest;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kControlToken = "secret-token";

std::unique_ptr<loopbackListener> listenAnywhere() {
  auto listener = std::make_unique<loopbackListener>();
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener->acceptor.open(endpoint.protocol());
  listener->acceptor.bind(endpoint);
  listener->acceptor.listen();
  return listener;
}

// A client on its own connection, speaking raw HTTP.
class testClient {
 public:
  explicit testClient(uint16_t port) : socket_(io_) {
    socket_.connect(
        tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }
  void send(std::string_view text) { asio::write(socket_, asio::buffer(text)); }
  // The next reply, or a status of 0 when the connection ended first.
  http::response<http::string_body> reply() {
    http::response<http::string_body> response;
    boost::system::error_code error;
    http::read(socket_, buffer_, response, error);
    if (error) response.result(0u);
    return response;
  }
  // The reply to a HEAD request: headers only, whatever they declare.
  http::response<http::string_body> replyToHead() {
    http::response_parser<http::string_body> parser;
    parser.skip(true);
    boost::system::error_code error;
    http::read(socket_, buffer_, parser, error);
    auto response = parser.release();
    if (error) response.result(0u);
    return response;
  }
  // Whether the server closed the connection (reading ends without data).
  bool closedByServer() {
    char byte;
    boost::system::error_code error;
    const size_t got = socket_.read_some(asio::buffer(&byte, 1), error);
    return got == 0 && error;
  }
  void close() { socket_.close(); }
  void shutdownSending() { socket_.shutdown(tcp::socket::shutdown_send); }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:17680\r\n" +
         std::string(extra) + "\r\n";
}

// A server running runHTTP on an ephemeral port for the test's life.
class runningServer {
 public:
  explicit runningServer(httpSettings settings = {},
                         std::shared_ptr<scriptedBackend> backend = nullptr)
      : backend(backend ? backend : std::make_shared<scriptedBackend>()) {
    auto listener = listenAnywhere();
    port = listener->acceptor.local_endpoint().port();
    server =
        testServer(this->backend, log.logger(), std::string(kControlToken));
    thread = std::thread([this, settings, l = std::move(listener)]() mutable {
      result = runHTTP(context, std::move(l), server, log.logger(), settings);
      finished = true;
    });
  }
  ~runningServer() {
    if (thread.joinable()) {
      server->quit.cancel();
      thread.join();
    }
  }
  void join() { thread.join(); }

  logLines log;
  std::shared_ptr<scriptedBackend> backend;
  std::shared_ptr<Server> server;
  Context context = Context::background().withCancel();
  uint16_t port = 0;
  Error result;
  std::atomic<bool> finished = false;
  std::thread thread;
};

TEST(HttpServerTest, KeepAliveAndPipelining) {
  runningServer running;
  testClient client(running.port);
  client.send(get("/v1/hello"));
  auto first = client.reply();
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(),
            "{\"app\":\"morvane-quillet\",\"api\":1,\"version\":\"1.1.4\","
            "\"os\":\"windows\",\"arch\":\"386\"}\n");
  EXPECT_EQ(first["Content-Type"], "application/json; charset=utf-8");
  EXPECT_EQ(first["Cache-Control"], "no-store");
  EXPECT_TRUE(first.keep_alive());

  client.send(get("/v1/hello") + get("/v1/%68ello?x=1") + get("/v1/nope"));
  EXPECT_EQ(client.reply().result_int(), 200);
  EXPECT_EQ(client.reply().result_int(), 200);
  EXPECT_EQ(client.reply().result_int(), 403);  // no origin
}

TEST(HttpServerTest, MalformedRequests) {
  runningServer running;
  const std::pair<std::string, int> cases[] = {
      {"NOT HTTP\r\n\r\n", 400},
      {"GET /v1/hello HTTP/1.1\r\n\r\n", 400},  // no Host
      {"GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:17680\r\nHost: "
       "127.0.0.1:17680\r\n\r\n",
       400},
      {"GET /v1/%zz HTTP/1.1\r\nHost: 127.0.0.1:17680\r\n\r\n", 400},
      // An empty line first, then a header that never ends: the empty line
      // is refused at once, not waited past (the server reads a header
      // with an empty line in its buffer without a deadline).
      {"\r\n\r\nGET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:17680\r\n", 400},
      {get("/v1/hello", "X-Big: " + std::string(40000, 'x') + "\r\n"), 431},
  };
  for (const auto& [request, status] : cases) {
    testClient client(running.port);
    client.send(request);
    const auto reply = client.reply();
    EXPECT_EQ(reply.result_int(), status) << request.substr(0, 60);
    EXPECT_FALSE(reply.keep_alive());
    EXPECT_TRUE(client.closedByServer());
  }
}

TEST(HttpServerTest, HostFromAnAbsoluteTarget) {
  runningServer running;
  testClient client(running.port);
  client.send(
      "GET http://localhost:17680/v1/hello HTTP/1.1\r\nHost: "
      "evil.test\r\n\r\n");
  EXPECT_EQ(client.reply().result_int(), 200);
  client.send(
      "GET http://evil.test/v1/hello HTTP/1.1\r\nHost: "
      "127.0.0.1:17680\r\n\r\n");
  EXPECT_EQ(client.reply().result_int(), 403);
}

TEST(HttpServerTest, SlowAndIdleClientsAreCut) {
  httpSettings settings;
  settings.readHeaderTimeout = std::chrono::milliseconds(200);
  settings.idleTimeout = std::chrono::milliseconds(200);
  runningServer running(settings);
  testClient silent(running.port);
  EXPECT_TRUE(silent.closedByServer());

  testClient slow(running.port);
  slow.send("GET /v1/hello HTTP/1.1\r\n");
  EXPECT_TRUE(slow.closedByServer());

  testClient idle(running.port);
  idle.send(get("/v1/hello"));
  EXPECT_EQ(idle.reply().result_int(), 200);
  EXPECT_TRUE(idle.closedByServer());
}

std::string printOver(std::string_view printer, std::string_view data64,
                      std::string_view extra = "") {
  const std::string body = "{\"printer\":\"" + std::string(printer) +
                           "\",\"data\":\"" + std::string(data64) + "\"}";
  return "POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:17680\r\nOrigin: " +
         std::string(kOrigin) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + body;
}

TEST(HttpServerTest, PrintBodies) {
  runningServer running;
  testClient client(running.port);
  client.send(printOver("P", "aGVsbG8="));
  EXPECT_EQ(client.reply().body(), "{\"ok\":true,\"bytes\":5}\n");

  // Chunked, after a 100 Continue.
  client.send("POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:17680\r\nOrigin: " +
              std::string(kOrigin) +
              "\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  auto interim = client.reply();
  EXPECT_EQ(interim.result_int(), 100);
  client.send(
      "10\r\n{\"printer\":\"P\",\"\r\n11\r\ndata\":\"d29ybGQ=\"}\r\n0\r\n\r\n");
  EXPECT_EQ(client.reply().body(), "{\"ok\":true,\"bytes\":5}\n");
  ASSERT_EQ(running.backend->printed.size(), 2u);
  EXPECT_EQ(running.backend->printed[0].data, "hello");
  EXPECT_EQ(running.backend->printed[1].data, "world");
}

// A body of known length arrives in pieces that end anywhere: with the
// headers, between reads, together with the next request. Every byte of it
// reaches the handler in order and no byte of the next request is taken;
// a body cut short is refused as such.
TEST(HttpServerTest, BodiesOfKnownLengthInPieces) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data64(3 << 20, 'A');  // a large body's size
  for (size_t i = 0; i < data64.size(); ++i) {
    data64[i] = kAlphabet[(i * 7 + i / 4096) % 64];
  }
  const Expected<std::string> data = decodeBase64(data64, Base64Form::kStrict);
  ASSERT_TRUE(data.has_value());
  const std::string request = printOver("P", data64);
  const size_t bodyStart = request.find("\r\n\r\n") + 4;
  struct Case {
    std::string name;
    std::vector<size_t> pieceEnds;  // where each write ends
    bool cutShort;
  };
  const Case cases[] = {
      {"headers alone first", {bodyStart}, false},
      {"part of the body with the headers", {bodyStart + 1000}, false},
      {"many pieces",
       {bodyStart - 3, bodyStart + 5, bodyStart + 70001,
        bodyStart + (1 << 20) + 3},
       false},
      {"cut short", {bodyStart + 1000}, true},
  };
  runningServer running;
  for (const Case& c : cases) {
    testClient client(running.port);
    size_t sent = 0;
    for (size_t end : c.pieceEnds) {
      client.send(std::string_view(request).substr(sent, end - sent));
      sent = end;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (c.cutShort) {
      client.send(std::string_view(request).substr(sent, 5000));
      client.shutdownSending();
      EXPECT_EQ(client.reply().result_int(), 400) << c.name;
      continue;
    }
    client.send(request.substr(sent) + get("/v1/hello"));
    EXPECT_EQ(client.reply().body(),
              "{\"ok\":true,\"bytes\":" + std::to_string(data->size()) + "}\n")
        << c.name;
    EXPECT_EQ(client.reply().result_int(), 200) << c.name << ": next request";
  }
  ASSERT_EQ(running.backend->printed.size(), 3u);
  for (const auto& printed : running.backend->printed) {
    EXPECT_TRUE(printed.data == *data);
  }
  // (Wine may also log a connection whose owner it could not find.)
  std::vector<std::string> printLines;
  for (const std::string& line : running.log.lines()) {
    if (line.starts_with("print ")) printLines.push_back(line);
  }
  EXPECT_THAT(printLines,
              ElementsAre("print refused code=BAD_REQUEST: body: read: partial "
                          "message"));
}

// Text of a chunked body that is not body bytes (a chunk's extension, a
// trailer) is held only up to the read buffer's bound: the request is
// refused while the flood is still coming, not buffered to its end.
TEST(HttpServerTest, ChunkedFloodsAreRefused) {
  const std::string flood(4 << 20, 'x');
  const std::string start = "{\"printer\":\"P\",\"data\":\"aGk=\"}";
  const std::string chunk =
      std::to_string(start.size()) + "\r\n" + start + "\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"chunk extension", "5;ext=" + flood},
      {"trailer", chunk + "0\r\nX-Trailer: " + flood},
  };
  runningServer running;
  for (const auto& [name, text] : cases) {
    testClient client(running.port);
    client.send("POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:17680\r\nOrigin: " +
                std::string(kOrigin) +
                "\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::thread sending([&client, &text] {
      try {
        client.send(text);
      } catch (const std::exception&) {
        // The server stops reading and closes.
      }
    });
    const auto reply = client.reply();
    sending.join();
    EXPECT_EQ(reply.result_int(), 400) << name;
    EXPECT_FALSE(reply.keep_alive()) << name;
  }
  EXPECT_THAT(running.log.lines(),
              Each(HasSubstr("print refused code=BAD_REQUEST: body: read: ")));
  EXPECT_THAT(running.log.lines(), Each(Not(HasSubstr("timeout"))));
  EXPECT_THAT(running.backend->printed, testing::IsEmpty());
}

// A reply to HEAD is its status and headers: on a kept-alive connection the
// next reply follows right after them.
TEST(HttpServerTest, HeadRepliesHaveNoBody) {
  runningServer running;
  const std::pair<std::string, int> cases[] = {
      {"", 403},                                          // no origin
      {"Origin: " + std::string(kOrigin) + "\r\n", 405},  // GET only
  };
  for (const auto& [origin, status] : cases) {
    testClient client(running.port);
    client.send("HEAD /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:17680\r\n" +
                origin + "\r\n" + get("/v1/hello"));
    const auto head = client.replyToHead();
    EXPECT_EQ(head.result_int(), status);
    EXPECT_NE(head[http::field::content_length], "0");
    const auto next = client.reply();
    EXPECT_EQ(next.result_int(), 200) << "read the HEAD reply's body";
    EXPECT_THAT(next.body(), HasSubstr("morvane-quillet"));
  }
}

// A body that is refused unread still lets the client read the reply.
TEST(HttpServerTest, RefusedBodyLeftUnread) {
  runningServer running;
  testClient client(running.port);
  const std::string body(1 << 20, 'x');
  client.send(
      "POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:17680\r\nOrigin: "
      "https://other.test\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  std::thread sending([&] {
    boost::system::error_code ignored;
    try {
      client.send(body);
    } catch (const std::exception&) {
    }
  });
  const auto reply = client.reply();
  sending.join();
  EXPECT_EQ(reply.result_int(), 403);
  EXPECT_FALSE(reply.keep_alive());
}

TEST(HttpServerTest, ClientGoneWhileWaitingForThePrinter) {
  runningServer running;
  auto held = running.server->locks.lock(Context::background(), "p");
  ASSERT_TRUE(held);
  {
    testClient client(running.port);
    client.send(printOver("P", "aGk="));
    while (running.server->locks.waiting("p") == 0) std::this_thread::yield();
    client.close();
  }
  while (running.server->locks.waiting("p") != 0) std::this_thread::yield();
  (*held)();
  // Wait for the handler to log before reading the lines.
  for (;;) {
    std::lock_guard lock(running.server->jobsMu);
    if (running.server->jobs == 0) break;
  }
  EXPECT_THAT(running.log.lines(),
              Contains(HasSubstr("waiting for the printer: client went away")));
  EXPECT_TRUE(running.backend->printed.empty());
}

std::string quitRequestText(std::string_view token) {
  return "POST /v1/control/quit HTTP/1.1\r\nHost: 127.0.0.1:17680\r\n"
         "X-Morvane-Control: " +
         std::string(token) + "\r\nContent-Length: 0\r\n\r\n";
}

TEST(HttpServerTest, QuitStopsServing) {
  runningServer running;
  testClient idle(running.port);  // an idle keep-alive connection
  idle.send(get("/v1/hello"));
  EXPECT_EQ(idle.reply().result_int(), 200);

  testClient client(running.port);
  client.send(quitRequestText(kControlToken));
  EXPECT_EQ(client.reply().body(), "{\"ok\":true}\n");
  running.join();
  EXPECT_FALSE(running.result) << running.result.message();
  EXPECT_THAT(
      running.log.lines(),
      ElementsAre("quit requested through the control endpoint", "stopped"));
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_THROW(testClient refused(running.port), boost::system::system_error);
}

TEST(HttpServerTest, CancellationStopsServing) {
  runningServer running;
  running.context.cancel();
  running.join();
  EXPECT_FALSE(running.result);
  EXPECT_THAT(running.log.lines(),
              ElementsAre("stopping: context canceled", "stopped"));
}

// A stop that cannot drain keeps serving and ignores later cancellations;
// a quit still ends it once the print is done.
TEST(HttpServerTest, StopRefusedWhilePrinting) {
  auto backend = std::make_shared<scriptedBackend>();
  heldPrints held(*backend);
  runningServer running({}, backend);
  running.server->drainWait = std::chrono::milliseconds(100);
  testClient printing(running.port);
  printing.send(printOver("P", "aGk="));
  backend->waitStarted(1);
  running.context.cancel();
  while (running.log.lines().size() < 2) std::this_thread::yield();
  EXPECT_THAT(running.log.lines(),
              ElementsAre("stopping: context canceled",
                          "stop refused: admitted printing is still active; "
                          "instance retained"));
  testClient hello(running.port);
  hello.send(get("/v1/hello"));
  EXPECT_EQ(hello.reply().result_int(), 200);

  held.release();
  EXPECT_EQ(printing.reply().result_int(), 200);
  testClient quit(running.port);
  quit.send(quitRequestText(kControlToken));
  EXPECT_EQ(quit.reply().result_int(), 200);
  running.join();
  EXPECT_EQ(running.log.lines().back(), "stopped");
}

}  // namespace
