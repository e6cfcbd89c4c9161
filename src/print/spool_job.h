// The fixed step sequence of one spooled document once it has been started,
// with the rule that tells a failed print from one whose result is unknown.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "core/error.h"

struct WriteResult {
  size_t accepted = 0;  // bytes the spooler took
  Error error;
};

using SpoolStep = std::function<Error()>;
using SpoolWrite = std::function<WriteResult(std::string_view data)>;

// startPage, write, endPage, endDoc. A failure before any byte was accepted
// is returned unchanged; once a byte may have been accepted, every failure is
// marked with printUnknown. Clean-up steps after a failure are still called
// and their results ignored.
Error runSpoolJob(const SpoolStep& startPage, const SpoolWrite& write,
                  const SpoolStep& endPage, const SpoolStep& endDoc,
                  std::string_view data);
