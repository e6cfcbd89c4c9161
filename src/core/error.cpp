/*
 * Builds Error values as shared immutable nodes and searches their cause chains depth first: is()
 * matches by node identity, and code() returns the first code it meets.
 */
#include "core/error.h"

#include <utility>

Error Error::make(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}, {}}));
}

Error Error::wrapping(std::string message, std::vector<Error> causes) {
  // Empty causes are dropped, so wrapping(msg, {Error()}) gives a node whose chain is empty.
  std::erase_if(causes, [](const Error& e) { return !e; });
  return Error(std::make_shared<const Node>(
      Node{std::move(message), std::move(causes), {}}));
}

Error Error::withCode(std::string message, uint32_t code) {
  return Error(
      std::make_shared<const Node>(Node{std::move(message), {}, code}));
}

const std::string& Error::message() const {
  static const std::string empty;
  return node_ ? node_->message : empty;
}

bool Error::is(const Error& target) const {
  // An empty side never matches, so Error().is(Error()) is false even though both nodes are null.
  if (!node_ || !target.node_) return false;
  if (node_ == target.node_) return true;
  for (const Error& cause : node_->causes) {
    if (cause.is(target)) return true;
  }
  return false;
}

std::optional<uint32_t> Error::code() const {
  if (!node_) return std::nullopt;
  if (node_->code) return node_->code;
  // A code on this node wins. Otherwise the causes are searched in order and depth first, so with
  // causes {a, b} a code anywhere in a's chain beats one in b's.
  for (const Error& cause : node_->causes) {
    if (auto code = cause.code()) return code;
  }
  return std::nullopt;
}

Error wrap(std::string_view prefix, const Error& cause) {
  std::string message(prefix);
  message += ": ";
  // An empty cause still adds the prefix and ": ", and wrapping then drops it from the chain.
  message += cause.message();
  return Error::wrapping(std::move(message), {cause});
}
