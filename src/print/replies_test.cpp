/*
 * Pins the wire form of the replies: the key order, the escaping and the single line feed of
 * jsonLine. It also checks the status of each code, the precedence of print error classification
 * and the title limits.
 */
#include "print/replies.h"

#include <gtest/gtest.h>

TEST(RepliesTest, RecordsSerialiseInOrderWithOneLineFeed) {
  EXPECT_EQ(jsonLine(helloReply{}),
            "{\"app\":\"morvane-quillet\",\"api\":1,\"version\":\"" +
                std::string(kVersion) + "\",\"os\":\"" + std::string(kOsName) +
                "\",\"arch\":\"" + std::string(kArchName) + "\"}\n");
  EXPECT_EQ(jsonLine(printersReply{}), "{\"printers\":[]}\n");
  EXPECT_EQ(jsonLine(printersReply{{{"A<&>", true}, {"b", false}}}),
            "{\"printers\":[{\"name\":\"A\\u003c\\u0026\\u003e\","
            "\"default\":true},{\"name\":\"b\",\"default\":false}]}\n");
  EXPECT_EQ(jsonLine(okReply{}), "{\"ok\":true}\n");
  EXPECT_EQ(jsonLine(printReply{true, 42}), "{\"ok\":true,\"bytes\":42}\n");
}

TEST(RepliesTest, FallbackBodyIs44Bytes) {
  const std::string body = jsonLine(errorReply{false, {"PRINT_FAILED"}});
  EXPECT_EQ(body, "{\"ok\":false,\"error\":{\"code\":\"PRINT_FAILED\"}}\n");
  // The fallback error body is 44 bytes, plus the line feed that jsonLine adds.
  EXPECT_EQ(body.size(), 45u);  // 44 bytes and the line feed
}

TEST(RepliesTest, StatusTable) {
  struct Case {
    std::string_view code;
    std::optional<int> status;
  };
  const Case cases[] = {
      {"BAD_REQUEST", 400},
      {"PRINTER_NOT_FOUND", 404},
      {"TOO_LARGE", 413},
      {"PRINT_FAILED", 502},
      {"PRINT_UNKNOWN", 502},
      {"ORIGIN_REFUSED", 403},
      {"HOST_REFUSED", 403},
      {"NOT_FOUND", 404},
      {"METHOD_NOT_ALLOWED", 405},
      {"TOKEN_REFUSED", 403},
      {"PRINT_DRAIN_BUSY", std::nullopt},
      {"UNSUPPORTED", std::nullopt},
      {"bad_request", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(httpStatusOf(c.code), c.status) << c.code;
}

// wrap and printUnknown both keep the chain, so classification finds a sentinel at any depth.
// Wrapping twice stays unknown, and not found outranks unknown.
TEST(RepliesTest, PrintErrorClassification) {
  const Error plain = Error::make("boom");
  const Error notFound = wrap("lookup", errPrinterNotFound);
  struct Case {
    const char* name;
    Error error;
    std::string_view code;
  };
  const Case cases[] = {
      {"plain", plain, codes::kPrintFailed},
      {"not found", notFound, codes::kPrinterNotFound},
      {"unknown", printUnknown(plain), codes::kPrintUnknown},
      {"unknown twice", printUnknown(printUnknown(plain)),
       codes::kPrintUnknown},
      {"not found wins", printUnknown(notFound), codes::kPrinterNotFound},
  };
  for (const Case& c : cases)
    EXPECT_EQ(printErrorCode(c.error), c.code) << c.name;
  EXPECT_EQ(printUnknown(plain).message(), "print result unknown: boom");
}

TEST(RepliesTest, ValidTitle) {
  std::string emoji80;
  // Each emoji is four UTF-8 bytes, so 80 of them are 320 bytes but only 80 code points: the limit
  // counts code points, not bytes.
  for (int i = 0; i < 80; ++i) emoji80 += "😀";
  struct Case {
    std::string title;
    bool valid;
  };
  // The rows cover both edges of the 80-code-point limit, line separators, C1 and DEL controls, an
  // undecodable byte and the empty title, which is accepted.
  const Case cases[] = {
      {std::string(80, 'x'), true},
      {std::string(81, 'x'), false},
      {emoji80, true},
      {emoji80 + "x", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\rb", false},
      {"a\xe2\x80\xa8", false},
      {"a\xe2\x80\xa9", false},
      {"\xc2\x9f", false},
      {"\x7f", false},
      {"\xff", false},
      {"Factura «42» 日本", true},
      {"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validTitle(c.title), c.valid) << c.title;
}
