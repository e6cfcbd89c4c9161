// The HTTP client with which this program talks to another copy of itself on
// the loopback address: one plain HTTP/1.1 request per client, on a
// connection of its own that is closed when the client is done. Redirects are
// never followed (a 3xx is an answer like any other), compression is never
// asked for, and every step is bounded by the client's limits and by the
// caller's context. Everything runs on the calling thread, which blocks; a
// client is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

// The time limits of one exchange.
struct localClientLimits {
  using duration = std::chrono::steady_clock::duration;
  duration connect;       // for the connection to be made
  duration replyHeaders;  // from the request written to the reply's headers
  duration overall;       // the whole exchange, reading of the body included
};
inline constexpr localClientLimits kLocalClientLimits{
    std::chrono::seconds(3), std::chrono::seconds(5), std::chrono::seconds(8)};

// The largest status line and header block of a reply that is read.
inline constexpr size_t kMaxReplyHeader = 65536;

struct localRequest {
  std::string method;   // "GET", "POST"
  std::string address;  // "127.x.x.x:port", also sent as the Host header
  std::string target;   // "/v1/hello"
  // Further header fields, sent as given.
  std::vector<std::pair<std::string, std::string>> headers;
};

class localClient {
 public:
  explicit localClient(const localClientLimits& limits = kLocalClientLimits);
  // Closes the connection.
  ~localClient();
  localClient(const localClient&) = delete;
  localClient& operator=(const localClient&) = delete;

  // Connects, writes the request and reads the reply's status line and
  // headers. The context also bounds later reads of the body. Fails with an
  // error naming the step and the cause: a system error, a time-out of the
  // limits, or the context's error when it ended. One request per client.
  Error send(const Context& context, const localRequest& request);
  // After a successful send: the status code, and the code with the reason
  // phrase as received ("404 Not Found"), clipped.
  int status() const;
  std::string statusText() const;
  // Reads up to limit further bytes of the body; fewer when it ends.
  Expected<std::string> readBody(size_t limit);
  // Closes the connection; later reads fail. Calling it again does nothing.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
