// Errors as values. An Error is either empty (no error) or a message with an
// optional chain of causes. Wrapping keeps the causes, so a sentinel made once
// is recognised by identity anywhere in the chain, and a Windows error code
// stored at the boundary can be read back. Copies share the same immutable
// node, which makes an Error cheap to copy and safe to share between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Error {
 public:
  Error() = default;

  // A new error with this message and no cause.
  static Error make(std::string message);
  // A new error whose message is fully formatted by the caller and whose
  // chain holds every given cause (the "%w" parts of the message).
  static Error wrapping(std::string message, std::vector<Error> causes);
  // A new error carrying a Windows error code, readable through code().
  static Error withCode(std::string message, uint32_t code);

  explicit operator bool() const { return node_ != nullptr; }
  // The message; empty for no error.
  const std::string& message() const;
  // True when target is this error or occurs anywhere in its chain.
  // An empty target never matches.
  bool is(const Error& target) const;
  // The first Windows error code found in the chain, if any.
  std::optional<uint32_t> code() const;

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::optional<uint32_t> code;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// "prefix: cause", keeping cause in the chain (the "%s: %w" form).
Error wrap(std::string_view prefix, const Error& cause);

template <typename T>
using Expected = std::expected<T, Error>;
using Unexpected = std::unexpected<Error>;
