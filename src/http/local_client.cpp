/*
 * Implements the loopback client as a blocking sequence on one socket. send checks the address and
 * the context, and connect opens the socket, arms the per-step deadline and registers a callback
 * that passes the socket's handle to abortSocket when the context is done. exchange writes a
 * header-only HTTP/1.1 request and parses the reply's headers, and read then pulls the body
 * through a 16384-byte chunk on each later call. Every blocking step goes through run, and every
 * failure goes through cause. The Impl keeps the parser, the read-ahead buffer and a stored
 * body-read error across calls, so send must come before status, statusText and readBody.
 */
#include "http/local_client.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <optional>

#include "core/ip_text.h"
#include "core/text.h"
#include "http/socket_deadline.h"
#include "platform/socket_abort.h"
#include "platform/tcp_connect.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// send accepts only addresses whose first byte equals this.
constexpr uint8_t kLoopbackNet = 127;
// The most body bytes one read_some is offered; the chunk array in read has this size.
constexpr size_t kBodyChunk = 16384;

// Text that can stand in a header field: no line break or other control
// character that would end or split it.
bool fieldText(std::string_view text) {
  // Any byte below 0x20 other than tab, and 0x7F, rejects the text, so CR, LF and NUL in a name or
  // value are refused before they could start a new header line. An empty string passes, which is
  // why exchange checks for empty names itself.
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// Used so that no step's own limit reaches past the overall deadline.
Clock::time_point earlier(Clock::time_point a, Clock::time_point b) {
  return std::min(a, b);
}

}  // namespace

// State of a client's single exchange; send fills it in, and the parser and buffer carry the reply
// across the later status and readBody calls.
struct localClient::Impl {
  explicit Impl(const localClientLimits& limits) : limits(limits) {}

  // Runs one blocking step on the connected socket, which its deadline or
  // the end of the context shuts down. A step cut by its deadline fails
  // with beast::error::timeout.
  template <typename Step>
  error_code run(Clock::time_point deadline, Step step) {
    // The context may have ended while no step ran.
    if (context.done()) return asio::error::operation_aborted;
    // Requires stepDeadline, which exists only after a successful connect. Its end() returning
    // true is taken as the deadline having cut the step, and that outranks whatever error the step
    // itself set.
    stepDeadline->begin(deadline);
    error_code result;
    step(result);
    if (stepDeadline->end()) return beast::error::timeout;
    return result;
  }

  // The cause of a failed step: the context's end, the limit that passed,
  // or the system's error.
  Error cause(const error_code& ec, Clock::time_point stepEnd,
              std::string_view stepLimit) const {
    // The context comes first, because its end aborts the socket and the step then fails with a
    // plain system error that would hide the real cause.
    if (Error ended = context.err()) return ended;
    if (ec == beast::error::timeout) {
      // A step whose own deadline came before the overall one names its own limit: with limits
      // {1s, 200ms, 5s} the header read stops near 200ms and reports "no reply headers within
      // 200ms". Steps that pass overallDeadline as stepEnd never pass this test, so their empty
      // stepLimit is never used.
      if (stepEnd < overallDeadline)
        return Error::make(std::string(stepLimit));
      return Error::make("exchange not done within " +
                         durationText(limits.overall));
    }
    return Error::make(ec.message());
  }

  Error connect(const asio::ip::tcp::endpoint& endpoint);
  Error exchange(const localRequest& request);
  Expected<std::string> read(size_t limit);

  const localClientLimits limits;
  asio::io_context io{1};
  asio::ip::tcp::socket socket{io};
  // Made once the socket is connected; ends before the socket is closed.
  std::optional<socketDeadline> stepDeadline;
  // Holds bytes read past what the parser consumed, so a later read_some continues from them.
  beast::flat_buffer buffer;
  // Emplaced only once the request has been written; read refuses to run without it, and status
  // gives 0.
  std::optional<http::response_parser<http::buffer_body>> parser;
  Context context = Context::background();
  // Keeps the context's onDone callback registered; close resets it first.
  Context::Registration stop;
  Clock::time_point overallDeadline;
  std::string address;
  // Set at the start of send, before any check, so even a refused request uses up the client.
  bool sent = false;
  // The first body-read failure, kept so that every later readBody returns it instead of using the
  // failed parser.
  Error readError;
};

Error localClient::Impl::connect(const asio::ip::tcp::endpoint& endpoint) {
  // The connect limit is clipped to the overall deadline: with limits {1s, 1s, 300ms} connecting
  // may take at most 300ms.
  const Clock::time_point deadline =
      earlier(Clock::now() + limits.connect, overallDeadline);
  const Context connecting = context.withDeadline(deadline);
  error_code ec = connectSocket(io, socket, endpoint, connecting);
  // The derived context is cancelled as soon as connectSocket returns, whatever the outcome.
  connecting.cancel();
  if (!ec) {
    const auto handle = static_cast<intptr_t>(socket.native_handle());
    stepDeadline.emplace(handle);
    // Ends a blocked step from the thread that ends the context.
    stop = context.onDone([handle] { abortSocket(handle); });
    return Error();
  }
  // An abort while the caller's context is still live is treated as the connecting deadline
  // passing, so cause reports it as a time-out of the connect limit.
  if (ec == asio::error::operation_aborted && !context.done()) {
    ec = beast::error::timeout;
  }
  return wrap("connect " + address,
              cause(ec, deadline,
                    "no connection within " + durationText(limits.connect)));
}

Error localClient::Impl::exchange(const localRequest& request) {
  http::verb verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) {
    return Error::make("request method " + quote(request.method) +
                       " is unknown");
  }
  for (const auto& [name, value] : request.headers) {
    // Every name and value is checked before anything is set, so a bad field means nothing is
    // written to the socket.
    if (!fieldText(name) || name.empty() || !fieldText(value)) {
      return Error::make("request header " + quoteClipped(name) +
                         " is not valid");
    }
  }
  // Version 11 is HTTP/1.1 in Beast's numbering.
  http::request<http::empty_body> message(verb, request.target, 11);
  // Host is set first; a caller header named Host replaces it, since set keeps one value per field
  // and the last set wins.
  message.set(http::field::host, request.address);
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.prepare_payload();
  // Writing has no limit of its own, only the overall deadline.
  error_code ec = run(overallDeadline, [&](error_code& result) {
    http::write(socket, message, result);
  });
  if (ec) {
    return wrap("send request to " + address, cause(ec, overallDeadline, ""));
  }

  parser.emplace();
  parser->header_limit(kMaxReplyHeader);
  parser->body_limit(boost::none);  // the body is read in bounded parts
  // The header limit counts from the moment the request has been written, clipped to the overall
  // deadline.
  const Clock::time_point deadline =
      earlier(Clock::now() + limits.replyHeaders, overallDeadline);
  ec = run(deadline, [&](error_code& result) {
    http::read_header(socket, buffer, *parser, result);
  });
  if (ec) {
    return wrap(
        "read reply from " + address,
        cause(ec, deadline,
              "no reply headers within " + durationText(limits.replyHeaders)));
  }
  return Error();
}

Expected<std::string> localClient::Impl::read(size_t limit) {
  if (!sent || !parser) return Unexpected(Error::make("no reply to read"));
  if (readError) return Unexpected(readError);
  // close shuts the socket and drops stepDeadline, so run must not be reached after it.
  if (!socket.is_open()) {
    return Unexpected(
        Error::make("read reply body from " + address + ": connection closed"));
  }
  std::string body;
  std::array<char, kBodyChunk> chunk;
  // Reads until limit bytes are gathered or the parser has the whole body; bytes beyond the limit
  // stay in buffer or the socket for the next call.
  while (body.size() < limit && !parser->is_done()) {
    if (Error ended = context.err()) {
      return Unexpected(wrap("read reply body from " + address, ended));
    }
    // Example: limit 65536 on a 70000-byte body takes four passes of 16384. The next call reads
    // the remaining 4464, and a third call returns empty because the parser is done.
    const size_t want = std::min(chunk.size(), limit - body.size());
    auto& part = parser->get().body();
    // buffer_body writes into chunk and lowers part.size by each byte written, so want minus
    // part.size afterwards is the count received.
    part.data = chunk.data();
    part.size = want;
    part.more = true;
    error_code ec = run(overallDeadline, [&](error_code& result) {
      http::read_some(socket, buffer, *parser, result);
    });
    body.append(chunk.data(), want - part.size);
    // need_buffer only says the chunk filled up; the loop then goes on or stops at the limit.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      // The parser is not used again after it failed.
      readError = wrap("read reply body from " + address,
                       cause(ec, overallDeadline, ""));
      return Unexpected(readError);
    }
  }
  return body;
}

localClient::localClient(const localClientLimits& limits)
    : impl_(std::make_unique<Impl>(limits)) {}

localClient::~localClient() { close(); }

Error localClient::send(const Context& context, const localRequest& request) {
  Impl& impl = *impl_;
  if (impl.sent) return Error::make("one request per client");
  impl.sent = true;
  impl.address = request.address;
  const std::optional<ipv4Endpoint> endpoint =
      parseIPv4Endpoint(request.address);
  if (!endpoint) {
    return Error::make("request to " + quoteClipped(request.address) +
                       ": not an IPv4 address and port");
  }
  // Parsing as IPv4 with a port has already refused host names and a bare address; this leaves
  // only the first byte to check.
  if (endpoint->address[0] != kLoopbackNet) {
    return Error::make("request to " + quoteClipped(request.address) +
                       ": not a loopback address");
  }
  impl.context = context;
  // The overall limit starts here, so connect, write, headers and every later readBody share it.
  impl.overallDeadline = Clock::now() + impl.limits.overall;
  try {
    // A context that has already ended fails before any connection is tried.
    if (Error ended = context.err())
      return wrap("connect " + impl.address, ended);
    const asio::ip::tcp::endpoint target(
        asio::ip::address_v4(endpoint->address), endpoint->port);
    if (Error error = impl.connect(target)) return error;
    return impl.exchange(request);
  } catch (const std::exception& e) {
    return Error::make("request to " + impl.address + ": " + e.what());
  }
}

int localClient::status() const {
  return impl_->parser ? impl_->parser->get().result_int() : 0;
}

std::string localClient::statusText() const {
  if (!impl_->parser) return std::string();
  const auto& reply = impl_->parser->get();
  std::string text = std::to_string(reply.result_int());
  // reason() is converted to a string_view; an empty reason leaves only the code.
  const std::string_view reason(reply.reason().data(), reply.reason().size());
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return clip(text);
}

Expected<std::string> localClient::readBody(size_t limit) {
  try {
    return impl_->read(limit);
  } catch (const std::exception& e) {
    return Unexpected(Error::make("read reply body from " + impl_->address +
                                  ": " + e.what()));
  }
}

void localClient::close() {
  // The context callback goes first so it cannot abort the handle after the socket is closed, and
  // the deadline goes before the socket as its field requires; errors from closing are discarded.
  impl_->stop.reset();
  impl_->stepDeadline.reset();
  error_code ignored;
  impl_->socket.close(ignored);
}
