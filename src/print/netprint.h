// Network printers: raw data over one TCP connection to a printer at a
// private IPv4 address on a port from 9100 to 9109, named "tcp://" followed
// by the address, a colon and the port.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "print/backend.h"

// A parsed network printer: an IPv4 address and a port.
struct netPrinterAddr {
  std::array<uint8_t, 4> address{};
  uint16_t port = 0;
  // The canonical form: dotted decimal, a colon, the decimal port.
  std::string text() const;
  bool operator==(const netPrinterAddr&) const = default;
};

// The address and port of a well-formed network printer name; none for any
// other name.
std::optional<netPrinterAddr> parseNetPrinter(std::string_view name);

// Whether printing to this destination is allowed: a private IPv4 address
// (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16) and a port from 9100 to 9109.
bool privatePrinterAddr(const netPrinterAddr& printer);

// The result of writing to a printer connection: how many bytes were handed
// to the network, and why the write stopped early (none when all were).
struct netWriteResult {
  size_t written = 0;
  Error error;
  // The deadline or a cancellation stopped a send that was under way. Some
  // systems then count only the sends that completed, so bytes may have
  // reached the printer even when written is 0.
  bool interrupted = false;
};

// One open TCP connection to a printer, owned by one print from the connect
// to the close. Used from one thread at a time.
class netConnection {
 public:
  using Clock = std::chrono::steady_clock;
  // Closes the connection if close() was not called.
  virtual ~netConnection() = default;
  // Sets the one deadline that bounds every later write.
  virtual Error setWriteDeadline(Clock::time_point deadline) = 0;
  // Writes all of data; stops at the first error or at the write deadline.
  // Whatever the printer sends meanwhile is read and discarded.
  virtual netWriteResult write(std::string_view data) = 0;
  // Closes the connection; later calls do nothing and return no error.
  // After a complete write the printer first gets the end of the data and
  // a short while to close its side, so the connection ends in order.
  virtual Error close() = 0;
};

// Allows or refuses a printer destination.
using netAllow = std::function<bool(const netPrinterAddr& printer)>;
// Opens a connection to "address:port" on the network ("tcp4"), giving up
// when the context ends.
using netDial = std::function<Expected<std::unique_ptr<netConnection>>(
    const Context& context, std::string_view network,
    std::string_view address)>;

// The plain TCP connect over IPv4 ("tcp4" only) to a canonical
// "a.b.c.d:port" address, abandoned when the context ends.
Expected<std::unique_ptr<netConnection>> tcpDial(const Context& context,
                                                 std::string_view network,
                                                 std::string_view address);

// The backend of network printers: one connection per print, every byte of
// the data written to it, then closed; what the printer sends is discarded.
// A failure before any byte was sent is a plain error; once a byte may have
// reached the printer every failure is marked with printUnknown. A name that is
// not a well-formed network printer, or that allow refuses, is
// errPrinterNotFound. Print may run on several threads at once as long as
// nobody changes the fields meanwhile.
class netBackend : public Backend {
 public:
  netAllow allow;
  netDial dial;
  // The longest wait for a connection.
  std::chrono::steady_clock::duration dialTimeout = std::chrono::seconds(3);
  // The longest time for sending all the data of one print.
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(20);

  // Network printers are never listed: always an empty list.
  Expected<std::vector<Printer>> List(const Context& context) override;
  // The title is not used: the printer receives exactly data.
  Error Print(const Context& context, std::string_view printer,
              std::string_view title, std::string_view data) override;
};

// The backend of the serving modes: privatePrinterAddr and tcpDial.
std::unique_ptr<netBackend> newNetBackend();
