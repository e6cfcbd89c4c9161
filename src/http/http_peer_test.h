// A small HTTP/1.1 server on an ephemeral loopback port, for tests of the
// client side. It serves one connection at a time: reads one request,
// records it, and answers with the raw bytes the test's function returns,
// then closes the connection or holds it open until the client hangs up. It can
// close its listener after a given answer, as a helper that agreed to quit
// does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/fold.h"
#include "platform/loopback.h"

// An address where nothing listens (taken and let go at once).
inline std::string freeAddress() {
  auto listener = listenLoopback("127.0.0.1:0");
  EXPECT_TRUE(listener.has_value());
  boost::system::error_code ec;
  return "127.0.0.1:" +
         std::to_string((*listener)->acceptor.local_endpoint(ec).port());
}

struct peerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // The values of a header field, matched without regard to case.
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& [key, value] : headers) {
      if (foldEqual(key, name)) found.push_back(value);
    }
    return found;
  }
  std::string header(std::string_view name) const {
    const auto found = values(name);
    return found.empty() ? std::string() : found.front();
  }
};

struct peerReply {
  std::string bytes;           // written as they are
  bool holdOpen = false;       // then waits for the client to hang up
  bool stopListening = false;  // the listener closes after this answer
};

// No answer at all: the connection stays open until the client goes.
inline peerReply silentReply() { return peerReply{"", true}; }

// A whole HTTP/1.1 answer with an exact Content-Length.
inline std::string httpAnswer(int status, std::string_view reason,
                              std::string_view body,
                              std::string_view moreHeaders = "") {
  std::string text =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason);
  text += "\r\nContent-Type: application/json; charset=utf-8\r\n";
  text += moreHeaders;
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

class httpPeer {
 public:
  using Answer = std::function<peerReply(const peerRequest&)>;

  // Listens the way a helper of this program does, so that a later
  // listener on the same address meets the same conditions.
  explicit httpPeer(Answer answer) : answer_(std::move(answer)) {
    auto listener = listenLoopback("127.0.0.1:0");
    EXPECT_TRUE(listener.has_value()) << listener.error().message();
    if (!listener) return;
    listener_ = std::move(*listener);
    boost::system::error_code ec;
    port_ = listener_->acceptor.local_endpoint(ec).port();
    listening_ = true;
    thread_ = std::thread([this] { loop(); });
  }

  ~httpPeer() {
    stopping_ = true;
    if (listening_) {
      // Wakes the accept so the loop sees that it is to stop.
      boost::system::error_code ec;
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket wake(io);
      wake.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_}, ec);
    }
    if (thread_.joinable()) thread_.join();
  }

  httpPeer(const httpPeer&) = delete;
  httpPeer& operator=(const httpPeer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<peerRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  bool listening() const { return listening_; }

 private:
  void loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(listener_->io);
      boost::system::error_code ec;
      listener_->acceptor.accept(socket, ec);
      if (stopping_ || ec) break;
      if (serve(socket)) break;
    }
    boost::system::error_code ignored;
    listener_->acceptor.close(ignored);
    listening_ = false;
  }

  // Answers one request; true when the listener is to close.
  bool serve(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    std::string head;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(head),
                            "\r\n\r\n", ec);
    if (ec) return false;
    const peerRequest request =
        parseHead(head.substr(0, head.find("\r\n\r\n")));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    const peerReply reply = answer_(request);
    boost::asio::write(socket, boost::asio::buffer(reply.bytes), ec);
    if (reply.holdOpen) {
      char sink[256];
      while (!ec) socket.read_some(boost::asio::buffer(sink), ec);
    }
    if (reply.stopListening) {
      boost::system::error_code ignored;
      listener_->acceptor.close(ignored);
      listening_ = false;
    }
    socket.close(ec);
    return reply.stopListening;
  }

  // The request line and header fields; the requests of the client under
  // test have no body.
  static peerRequest parseHead(std::string_view head) {
    peerRequest request;
    bool first = true;
    while (!head.empty()) {
      const size_t end = std::min(head.find("\r\n"), head.size());
      const std::string_view line = head.substr(0, end);
      head.remove_prefix(std::min(end + 2, head.size()));
      if (first) {
        first = false;
        const size_t space = line.find(' ');
        request.method = std::string(line.substr(0, space));
        const std::string_view rest = line.substr(space + 1);
        request.target = std::string(rest.substr(0, rest.find(' ')));
        continue;
      }
      const size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(value));
    }
    return request;
  }

  Answer answer_;
  std::unique_ptr<loopbackListener> listener_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listening_{false};
  mutable std::mutex mu_;
  std::vector<peerRequest> requests_;
  std::thread thread_;
};
