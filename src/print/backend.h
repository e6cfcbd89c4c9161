// The contract of a printing backend, shared by both front ends, and the
// router that the HTTP server prints through.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "print/replies.h"

class Backend {
 public:
  virtual ~Backend() = default;
  // The printers in the backend's own order, or why they could not be read.
  virtual Expected<std::vector<Printer>> List(const Context& context) = 0;
  // Prints data (not empty) on the printer that the name selects. No error
  // means every byte was accepted and the job was closed normally.
  virtual Error Print(const Context& context, std::string_view printer,
                      std::string_view title, std::string_view data) = 0;
};

// The prefix of network printer names; the router compares it byte for byte.
inline constexpr std::string_view kNetPrinterPrefix = "tcp://";

// Chooses the backend by the printer name: names that begin with exactly
// "tcp://" go to net, every other name to local. Lists local's printers
// only: network printers are addressed by name and never listed. Adds no
// errors of its own. Both fields must be set; the router keeps no state and
// may be used from any number of threads if its backends may.
class router : public Backend {
 public:
  router(std::shared_ptr<Backend> local, std::shared_ptr<Backend> net)
      : local(std::move(local)), net(std::move(net)) {}

  Expected<std::vector<Printer>> List(const Context& context) override;
  Error Print(const Context& context, std::string_view printer,
              std::string_view title, std::string_view data) override;

  std::shared_ptr<Backend> local;  // the spooler
  std::shared_ptr<Backend> net;    // network printers
};
