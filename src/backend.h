// The contract of a printing backend, shared by both front ends.
#pragma once

#include <string_view>
#include <vector>

#include "context.h"
#include "error.h"
#include "replies.h"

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
