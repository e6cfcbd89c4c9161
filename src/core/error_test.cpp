/*
 * Checks the empty Error, matching by identity through wrap, and reading a code back out of a
 * chain.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include "print/replies.h"

TEST(ErrorTest, EmptyErrorIsNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  // An empty error matches nothing, not even itself.
  EXPECT_FALSE(none.is(none));
}

TEST(ErrorTest, SentinelFoundThroughWrapping) {
  const Error sentinel = Error::make("sentinel");
  const Error lookalike = Error::make("sentinel");
  const Error wrapped = wrap("outer", wrap("inner", sentinel));
  EXPECT_EQ(wrapped.message(), "outer: inner: sentinel");
  EXPECT_TRUE(wrapped.is(sentinel));
  EXPECT_FALSE(wrapped.is(lookalike)) << "identity, not text, decides";
  // Matching looks only down the chain, so a cause does not match the error that wraps it.
  EXPECT_FALSE(sentinel.is(wrapped));
}

TEST(ErrorTest, CodeReadBackFromChain) {
  const Error coded = Error::withCode("Access is denied.", 5);
  EXPECT_EQ(wrap("OpenPrinterW", coded).code(), 5u);
  EXPECT_FALSE(Error::make("plain").code().has_value());
}

TEST(ErrorTest, BothCausesOfADoubleWrapMatch) {
  const Error a = Error::make("a");
  const Error b = Error::make("b");
  const Error both = Error::wrapping("a: b", {a, b});
  EXPECT_TRUE(both.is(a));
  EXPECT_TRUE(both.is(b));
}
