#include "platform/loopback.h"

#include <exception>
#include <string>

#include "core/ip_text.h"
#include "platform/receive_buffer.h"

namespace asio = boost::asio;
using boost::system::error_code;

const Error errAddressInUse = Error::make("address already in use");

namespace {

constexpr uint8_t kLoopbackNet = 127;
// How much a client may send ahead of the reading: a print's body comes
// at full speed while the last part is decoded, from its first byte on.
constexpr size_t kReceiveAhead = 4 << 20;

// Opens, binds and listens; the steps stop at the first failure.
Error listenOn(asio::ip::tcp::acceptor& acceptor,
               const asio::ip::tcp::endpoint& endpoint) {
  const auto failed = [](std::string_view step, const error_code& ec) {
    if (ec == asio::error::address_in_use) return errAddressInUse;
    return Error::make(std::string(step) + ": " + ec.message());
  };
  error_code ec;
  if (acceptor.open(asio::ip::tcp::v4(), ec); ec) return failed("socket", ec);
  if (ec = makeAddressExclusive(acceptor); ec) {
    return failed("exclusive address", ec);
  }
  if (ec = keepFromChildren(acceptor); ec) return failed("no inherit", ec);
  if (acceptor.bind(endpoint, ec); ec) return failed("bind", ec);
  // Before listening, so that connections have the room from their first
  // byte (they inherit it). Without it uploads are slower and nothing else
  // changes.
  (void)growReceiveBuffer(static_cast<intptr_t>(acceptor.native_handle()),
                          kReceiveAhead);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return failed("listen", ec);
  }
  return Error();
}

}  // namespace

Expected<std::unique_ptr<loopbackListener>> listenLoopback(
    std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address);
  const std::optional<ipv4Endpoint> parsed = parseIPv4Endpoint(address);
  if (!parsed) {
    return Unexpected(Error::make(prefix + ": not an IPv4 address and port"));
  }
  if (parsed->address[0] != kLoopbackNet) {
    return Unexpected(Error::make(prefix + ": not a loopback address"));
  }
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(parsed->address),
                                         parsed->port);
  try {
    auto listener = std::make_unique<loopbackListener>();
    if (Error error = listenOn(listener->acceptor, endpoint)) {
      return Unexpected(wrap(prefix, error));
    }
    return listener;
  } catch (const std::exception& e) {
    return Unexpected(Error::make(prefix + ": " + e.what()));
  }
}
