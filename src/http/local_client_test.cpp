/*
 * Tests the loopback client against a local peer that records each request and sends back a
 * scripted reply. The tests cover what goes on the wire, reading the body in bounded parts, 3xx
 * replies returned as they came, clipping of the status text, the per-step and overall limits,
 * ending the context, a refused connection, non-loopback addresses and header values that would
 * split the request.
 */
#include "http/local_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/http_peer_test.h"
#include "platform/loopback.h"

namespace {

using namespace std::chrono_literals;

// Checks that the request carries only the given header, a Host taken from the address and a zero
// Content-Length, with no Origin or Accept-Encoding added.
TEST(LocalClientTest, SendsOnlyWhatItIsGiven) {
  httpPeer peer([](const peerRequest&) {
    return peerReply{httpAnswer(200, "OK", "{}")};
  });
  localClient client;
  const localRequest request{"POST",
                             peer.address(),
                             "/v1/control/quit",
                             {{"X-Morvane-Control", "abc"}}};
  ASSERT_FALSE(client.send(Context::background(), request));
  EXPECT_EQ(client.status(), 200);
  EXPECT_EQ(client.statusText(), "200 OK");
  // 100 is more than the body, so the whole body comes back.
  EXPECT_EQ(client.readBody(100).value_or("<error>"), "{}");

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/control/quit");
  EXPECT_EQ(requests[0].values("Host"),
            std::vector<std::string>{peer.address()});
  EXPECT_EQ(requests[0].values("X-Morvane-Control"),
            std::vector<std::string>{"abc"});
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_TRUE(requests[0].values("Origin").empty());
  EXPECT_TRUE(requests[0].values("Accept-Encoding").empty());
}

TEST(LocalClientTest, ReadsTheBodyInBoundedParts) {
  // 70000 bytes give one full read of 65536 and a remainder of 4464.
  const std::string body(70000, 'x');
  // The parser joins the two chunks' contents into "hello world".
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  httpPeer peer([&](const peerRequest& request) {
    return peerReply{
        request.target == "/chunked" ? chunked : httpAnswer(200, "OK", body)};
  });

  localClient client;
  ASSERT_FALSE(
      client.send(Context::background(), {"GET", peer.address(), "/", {}}));
  EXPECT_EQ(client.readBody(65536).value_or("<error>"), body.substr(0, 65536));
  EXPECT_EQ(client.readBody(65536).value_or("<error>"), body.substr(65536));
  // Once the parser is done, further reads return an empty string, not an error.
  EXPECT_EQ(client.readBody(65536).value_or("<error>"), "") << "at its end";

  localClient chunks;
  ASSERT_FALSE(chunks.send(Context::background(),
                           {"GET", peer.address(), "/chunked", {}}));
  EXPECT_EQ(chunks.readBody(65536).value_or("<error>"), "hello world");
}

TEST(LocalClientTest, HandsBackARedirectAsItCame) {
  httpPeer peer([](const peerRequest&) {
    return peerReply{httpAnswer(302, "Found", "",
                                "Location: http://127.0.0.1:1/v1/hello\r\n")};
  });
  localClient client;
  ASSERT_FALSE(client.send(Context::background(),
                           {"GET", peer.address(), "/v1/hello", {}}));
  EXPECT_EQ(client.status(), 302);
  EXPECT_EQ(client.statusText(), "302 Found");
  // One request only: the Location was not followed.
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(LocalClientTest, StatusTextIsClipped) {
  const std::string reason(200, 'r');
  httpPeer peer([&](const peerRequest&) {
    return peerReply{httpAnswer(500, reason, "")};
  });
  localClient client;
  ASSERT_FALSE(
      client.send(Context::background(), {"GET", peer.address(), "/", {}}));
  // The expected text keeps "500 " and 116 of the 200 reason characters, then an ellipsis.
  EXPECT_EQ(client.statusText(), "500 " + reason.substr(0, 116) + "…");
}

TEST(LocalClientTest, LimitsEndEachStep) {
  // No reply at all, or headers and then nothing of the promised body.
  httpPeer peer([](const peerRequest& request) {
    if (request.target == "/silent") return silentReply();
    // The headers promise 10 bytes but only 5 come, so the body read waits until the overall
    // limit.
    return peerReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345",
                     true};
  });
  // The 200ms header limit ends before the 5s overall one, so the error names the header limit.
  const localClientLimits shortHeaders{1s, 200ms, 5s};
  localClient silent(shortHeaders);
  const Error noHeaders = silent.send(Context::background(),
                                      {"GET", peer.address(), "/silent", {}});
  EXPECT_EQ(noHeaders.message(), "read reply from " + peer.address() +
                                     ": no reply headers within 200ms");
  silent.close();

  // Body reads have only the overall deadline, so the 300ms limit is the one named.
  const localClientLimits shortOverall{1s, 1s, 300ms};
  localClient slowBody(shortOverall);
  ASSERT_FALSE(slowBody.send(Context::background(),
                             {"GET", peer.address(), "/slow", {}}));
  const auto body = slowBody.readBody(100);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(), "read reply body from " + peer.address() +
                                        ": exchange not done within 300ms");
}

TEST(LocalClientTest, EndingTheContextEndsTheExchange) {
  httpPeer peer([](const peerRequest&) { return silentReply(); });
  const Context context = Context::background().withCancel();
  std::thread canceller([&] {
    // Once the request has arrived, the client waits for the reply.
    while (peer.requests().empty()) std::this_thread::sleep_for(10ms);
    context.cancel();
  });
  localClient client;
  // send blocks in read_header until the other thread cancels; the error reported is the
  // context's, not a socket error.
  const Error error =
      client.send(context, {"GET", peer.address(), "/v1/hello", {}});
  canceller.join();
  EXPECT_TRUE(error.is(errCanceled)) << error.message();
  EXPECT_EQ(error.message(),
            "read reply from " + peer.address() + ": " + errCanceled.message());

  // A context that has already ended connects nowhere.
  localClient late;
  const Error lateError =
      late.send(context, {"GET", peer.address(), "/v1/hello", {}});
  EXPECT_TRUE(lateError.is(errCanceled));
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(LocalClientTest, ConnectionRefused) {
  // Only the message's prefix is checked, since the rest is the system's own text.
  const std::string address = freeAddress();
  localClient client;
  const Error error =
      client.send(Context::background(), {"GET", address, "/v1/hello", {}});
  ASSERT_TRUE(error);
  EXPECT_TRUE(error.message().starts_with("connect " + address + ": "))
      << error.message();
}

TEST(LocalClientTest, TalksOnlyToLoopbackAddresses) {
  // In turn: not loopback, not an IPv4 address, and no port. send refuses each one before
  // connecting, with the address quoted.
  for (const char* address : {"10.0.0.1:80", "example.com:80", "127.0.0.1"}) {
    localClient client;
    const Error error =
        client.send(Context::background(), {"GET", address, "/", {}});
    ASSERT_TRUE(error) << address;
    EXPECT_TRUE(error.message().starts_with("request to \"")) << address;
  }
}

TEST(LocalClientTest, RefusesHeaderFieldsThatWouldSplitTheRequest) {
  httpPeer peer(
      [](const peerRequest&) { return peerReply{httpAnswer(200, "OK", "")}; });
  // CR LF, a bare LF and an embedded NUL; the last is built with an explicit length so the string
  // keeps its third byte.
  const std::string values[] = {"a\r\nOrigin: x", "a\nb",
                                std::string("a\0b", 3)};
  for (const std::string& value : values) {
    localClient client;
    const Error error =
        client.send(Context::background(), {"POST",
                                            peer.address(),
                                            "/v1/control/quit",
                                            {{"X-Morvane-Control", value}}});
    EXPECT_EQ(error.message(),
              "request header \"X-Morvane-Control\" is not valid");
  }
  // Validation comes before the write, so the peer saw no request at all.
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
