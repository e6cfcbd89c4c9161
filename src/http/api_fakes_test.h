// Requests, responses, a backend and a log for tests of the API handlers.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/api.h"

namespace apitest {

// kOwnHost must equal the host and port that newServer builds from kPort. Otherwise every fake
// request would fail route's Host check.
inline constexpr int kPort = 17680;
inline constexpr std::string_view kOwnHost = "127.0.0.1:17680";
inline constexpr std::string_view kOrigin = "https://app.example.com";

class fakeRequest : public httpRequest {
 public:
  fakeRequest(std::string method, std::string path)
      : method_(std::move(method)), path_(std::move(path)) {}

  // These members are public so tests can set the Host, headers, body, declared length and context
  // directly.
  std::string host_{kOwnHost};
  httpHeaders headers;
  std::string body;
  // The Content-Length the request claims. It can be absent or differ from body's size, which is
  // how the size tests build undeclared and over-limit requests.
  std::optional<uint64_t> declared;
  Context requestContext = Context::background().withCancel();
  // Counts the bytes handed out so far; tests check it to see how much of a body was read or
  // drained.
  size_t bodyRead = 0;

  std::string_view method() const override { return method_; }
  std::string_view path() const override { return path_; }
  std::string_view host() const override { return host_; }
  std::vector<std::string_view> headerValues(
      std::string_view name) const override {
    return headers.values(name);
  }
  std::optional<uint64_t> contentLength() const override { return declared; }
  Expected<size_t> readBody(char* out, size_t size) override {
    // Each read continues from bodyRead and never fails. Once the body is used up every read
    // returns 0, which readers take as the end of the body.
    const size_t n = std::min(size, body.size() - bodyRead);
    std::copy_n(body.data() + bodyRead, n, out);
    bodyRead += n;
    return n;
  }
  Context context() override { return requestContext; }

 private:
  std::string method_;
  std::string path_;
};

// A JSON print request from a web page of the allowed origin.
inline fakeRequest printRequestFor(std::string body) {
  fakeRequest request("POST", "/v1/print");
  request.headers.add("Origin", kOrigin);
  request.headers.add("Content-Type", "application/json");
  // The declared length matches the body, so a test that wants no length or a different one
  // overwrites declared afterwards.
  request.declared = body.size();
  request.body = std::move(body);
  return request;
}

class fakeResponse : public httpResponse {
 public:
  int status = 0;
  std::string body;
  int sends = 0;
  // Every send is counted, but only the first sets status and body. A test can therefore see a
  // second response through sends > 1 while keeping the first.
  void send(int code, std::string_view text) override {
    ++sends;
    if (sends > 1) return;
    status = code;
    body = text;
  }
  std::string headerValue(std::string_view name) const {
    return std::string(headers_.get(name));
  }
  bool hasHeader(std::string_view name) const {
    return !headers_.values(name).empty();
  }
};

// Collects the log lines (messages without their time stamps).
class logLines {
 public:
  Logger logger() {
    // The message is everything after the first space. If there is no space, npos + 1 wraps to 0
    // and the whole line is kept.
    return newLogger("", [this](std::string_view line) {
      std::lock_guard lock(mu_);
      // "<time stamp> <message>\n"
      const size_t space = line.find(' ');
      // One trailing line feed is dropped, so tests compare bare messages.
      std::string message(line.substr(space + 1));
      if (!message.empty() && message.back() == '\n') message.pop_back();
      lines_.push_back(std::move(message));
      return Error();
    });
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A backend whose List and Print follow scripts; Print may block until
// released.
class scriptedBackend : public Backend {
 public:
  std::function<Expected<std::vector<Printer>>(const Context&)> list =
      [](const Context&) { return std::vector<Printer>(); };
  std::function<Error(std::string_view printer, std::string_view data)> print =
      [](std::string_view, std::string_view) { return Error(); };

  Expected<std::vector<Printer>> List(const Context& context) override {
    return list(context);
  }
  Error Print(const Context& context, std::string_view printer,
              std::string_view title, std::string_view data) override {
    {
      std::lock_guard lock(mu_);
      // The arguments, and whether the context was already done, are recorded under the lock
      // before the scripted print runs. waitStarted can therefore return as soon as a print
      // begins, even if print then blocks.
      printed.push_back({std::string(printer), std::string(title),
                         std::string(data), context.done()});
      ++started_;
      changed_.notify_all();
    }
    return print(printer, data);
  }

  struct job {
    std::string printer, title, data;
    bool contextDone;
  };
  std::vector<job> printed;

  // Waits until n prints have begun.
  void waitStarted(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
};

// Holds every print of the backend until release().
class heldPrints {
 public:
  explicit heldPrints(scriptedBackend& backend) {
    // This replaces the backend's print, so each call blocks until release. free_ stays true
    // afterwards, so later prints pass at once. The heldPrints object must outlive every print
    // that may call this lambda.
    backend.print = [this](std::string_view, std::string_view) {
      std::unique_lock lock(mu_);
      released_.wait(lock, [this] { return free_; });
      return Error();
    };
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      free_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool free_ = false;
};

inline std::shared_ptr<Server> testServer(std::shared_ptr<Backend> backend,
                                          Logger log, std::string token = "") {
  std::unique_ptr<Server> server =
      newServer(kPort, "1.1.4", "windows", "386", {std::string(kOrigin)},
                std::move(token), std::move(backend), std::move(log));
  // Turned into a shared_ptr so tests can hand the same server to several threads.
  return std::shared_ptr<Server>(std::move(server));
}

}  // namespace apitest
