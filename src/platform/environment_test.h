// Sets environment variables for one test and puts the old values back when
// the test ends, so a test can point the program at folders of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      setEnvironmentValue(it->first, it->second);
    }
  }

  // Sets name to value; an empty value removes the variable.
  void set(const std::string& name, const std::string& value) {
    saved_.emplace_back(name, environmentValue(name));
    const Error error = setEnvironmentValue(name, value);
    EXPECT_FALSE(error) << error.message();
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};
