// The request and response of one HTTP exchange as the API's handlers see
// them: the connection code implements both over a socket, tests over
// strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

// Header fields in the order they were set; names compare without regard
// to ASCII case.
class httpHeaders {
 public:
  // Replaces every value of the name with this one.
  void set(std::string_view name, std::string_view value);
  // Adds one more value.
  void add(std::string_view name, std::string_view value);
  // The first value, or an empty text when there is none.
  std::string_view get(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const {
    return fields_;
  }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// One request. Used by the one thread that handles it.
class httpRequest {
 public:
  virtual ~httpRequest() = default;
  virtual std::string_view method() const = 0;
  // The percent-decoded path of the target, without its query.
  virtual std::string_view path() const = 0;
  // The host the request is for, as received, with its port.
  virtual std::string_view host() const = 0;
  // Every value of a header, in the order received.
  virtual std::vector<std::string_view> headerValues(
      std::string_view name) const = 0;
  // The length the request declares for its body, if it declares one.
  virtual std::optional<uint64_t> contentLength() const = 0;
  // Reads up to size bytes of the body; 0 at its end.
  virtual Expected<size_t> readBody(char* out, size_t size) = 0;
  // The request's context: it ends when the client goes away. Watching the
  // client begins with the first call, so a handler calls it when it is
  // about to wait, after it has read the body.
  virtual Context context() = 0;
};

// The response to one request: headers set by the handler, then one send.
class httpResponse {
 public:
  virtual ~httpResponse() = default;
  httpHeaders& header() { return headers_; }
  // Sends the status, the headers and the body. Only the first call sends;
  // a failed write is not reported (the client has gone).
  virtual void send(int status, std::string_view body) = 0;

 protected:
  httpHeaders headers_;
};
