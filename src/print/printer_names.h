// The rules that turn a backend's printer names into the list clients see
// and pick the printer a requested name means, and the lock key of a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/replies.h"

// The first name byte-for-byte equal to wanted; otherwise the one name equal
// under Unicode simple case folding (in the backend's spelling). None when
// nothing matches or the case-insensitive match is ambiguous.
std::optional<std::string> matchPrinter(const std::vector<std::string>& names,
                                        std::string_view wanted);

// The backend's names in order, empty names and later case variants dropped,
// the default marked by a case-insensitive comparison.
std::vector<Printer> printerList(const std::vector<std::string>& names,
                                 std::string_view defaultName);

// "tcp://" and the canonical address and port for a network printer name;
// the Unicode simple case folding of any other name, the rule by which
// matchPrinter selects a printer.
std::string printerKey(std::string_view name);
