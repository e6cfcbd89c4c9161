/*
 * Checks appendJsonString against the expected text case by case, and checks where JsonWriter puts
 * its commas in a nested structure.
 */
#include "core/json_write.h"

#include <gtest/gtest.h>

#include "print/replies.h"

TEST(JsonWriteTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"a\"b\\", R"("a\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL stays as it is
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xff\xfe", R"("\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"Impresora 日本 😀 é", "\"Impresora 日本 😀 é\""},
      {"/", "\"/\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    // Streaming c.in names the input that failed.
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriteTest, NestedStructure) {
  JsonWriter out;
  out.beginObject().key("a").beginArray().integer(1).boolean(false);
  // The empty object follows false, so it gets a comma; "b" gets one after the closed array.
  // endObject and endArray add none.
  out.beginObject().endObject().endArray().key("b").string("x").endObject();
  EXPECT_EQ(out.take(), R"({"a":[1,false,{}],"b":"x"})");
}
