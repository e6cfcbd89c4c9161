// A parser for boolean command-line flags with the usual rules: one or two
// leading dashes, an optional "=value" of 1, 0, t, f, T, F, true, false,
// TRUE, FALSE, True or False, the last of repeated flags wins, parsing stops
// at the first non-flag argument (or a lone "-") and after "--". It prints
// nothing; errors come back as values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

class FlagSet {
 public:
  // Defines a boolean flag, false by default.
  void define(std::string name, std::string help);
  // Parses the arguments (without the program path).
  Error parse(const std::vector<std::string>& arguments);

  bool value(std::string_view name) const;
  // The names of the flags set to true, in definition order.
  std::vector<std::string> setFlags() const;
  // The arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  struct Flag {
    std::string name;
    std::string help;
    bool value = false;
  };
  Error parseOne(const std::string& argument);
  Flag* find(std::string_view name);

  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};
