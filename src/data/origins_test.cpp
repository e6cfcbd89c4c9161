/*
 * Tests the origin rules through the public functions. normalizeOrigin and parseOrigins get
 * table-driven cases, validHostname and containsString get direct checks, and loadOrigins runs
 * against files written into a TempDir. The load tests compare against builtInOrigins, so they
 * hold for any two distinct built-in origins that are normal https origins without a port.
 * BuiltInOriginsAreNormalHttpsOrigins checks those properties.
 */
#include "data/origins.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/temp_dir_test.h"

namespace {

// Accepted cases show lower-casing, dropping of the default port and canonical IPv6 text. Refused
// cases reach each stage of normalizeOrigin in turn, from refused characters through scheme,
// authority, host and port.
TEST(OriginsTest, Normalize) {
  const struct {
    std::string line;
    const char* normal;  // nullptr: refused
  } cases[] = {
      {"HTTPS://Shop.Example:443/", "https://shop.example"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"https://shop.example:80", "https://shop.example:80"},
      {"http://shop.example:443", "http://shop.example:443"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080"},
      {"http://[::FFFF:7F00:1]", "http://[::ffff:127.0.0.1]"},
      {"https://[2001:DB8::1]:443", "https://[2001:db8::1]"},
      {"https://shop.example:", "https://shop.example"},
      {"http://my_host.example", "http://my_host.example"},
      {"  https://shop.example/ \r", "https://shop.example"},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"http://01.2.3.4", "http://01.2.3.4"},  // not IPv4: a host name
      {"http://1.2.3", "http://1.2.3"},
      {"https://shop.example:65535", "https://shop.example:65535"},
      {"https://shop.example:1", "https://shop.example:1"},
      {"https://shop.example//", nullptr},
      {"https://shop.example/app", nullptr},
      {"https://shop.example?x=1", nullptr},
      {"https://shop.example?", nullptr},
      {"https://shop.example/?", nullptr},
      {"https://shop.example#", nullptr},
      {"https://shop.example#top", nullptr},
      {"https://user@shop.example", nullptr},
      {"https://user:pw@shop.example", nullptr},
      {"https://@shop.example", nullptr},
      {"https://*.shop.example", nullptr},
      {"ftp://shop.example", nullptr},
      {"shop.example", nullptr},
      {"shop.example:8080", nullptr},
      {"null", nullptr},
      {"", nullptr},
      {"/", nullptr},
      {"http://shop.example:0", nullptr},
      {"http://shop.example:65536", nullptr},
      {"http://shop.example:080", nullptr},
      {"http://shop.example:+80", nullptr},
      {"http://shop.example:99999999999999999999", nullptr},
      {"http://shop.example:8a", nullptr},
      {"https://shop.example.", nullptr},
      {"https://shop..example", nullptr},
      {"https://.shop.example", nullptr},
      {"https://b\xC3\xBC"
       "cher.example",
       nullptr},
      {"http://[fe80::1%25eth0]", nullptr},
      {"http://[fe80::1]x", nullptr},
      {"http://[fe80::1", nullptr},
      {"http://[127.0.0.1]", nullptr},
      {"http://::1", nullptr},
      {"https://shop%2Eexample", nullptr},
      {"https://shop.example\\", nullptr},
      {"https://shop example", nullptr},
      {"https://shop\texample", nullptr},
      {"https://shop.example\x01", nullptr},
      {"https:shop.example", nullptr},
      {"https:/shop.example", nullptr},
      {"https://", nullptr},
      {"https:///x", nullptr},
      {"://shop.example", nullptr},
      {"1http://shop.example", nullptr},
      {"https://" + std::string(254, 'a'), nullptr},
  };
  // ASSERT_TRUE ends the test before *got is read from an empty optional. value_or("") prints what
  // a refused line wrongly gave.
  for (const auto& c : cases) {
    const auto got = normalizeOrigin(c.line);
    if (c.normal == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.line << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.line;
      EXPECT_EQ(*got, c.normal) << c.line;
    }
  }
}

TEST(OriginsTest, ValidHostname) {
  EXPECT_TRUE(validHostname("a"));
  // 253 bytes is the largest accepted length and 254 is refused. normalizeOrigin inherits the same
  // limit, as the last check here and the last Normalize case show.
  EXPECT_TRUE(validHostname(std::string(253, 'a')));
  EXPECT_FALSE(validHostname(std::string(254, 'a')));
  EXPECT_TRUE(validHostname("-a-.b_c.0"));  // no label rules
  EXPECT_FALSE(validHostname(""));
  // Upper case is refused here because normalHost lowers the host before calling validHostname.
  EXPECT_FALSE(validHostname("A.example"));
  EXPECT_FALSE(validHostname("a..b"));
  EXPECT_FALSE(validHostname(".a"));
  EXPECT_FALSE(validHostname("a."));
  EXPECT_FALSE(validHostname("a:b"));
  EXPECT_FALSE(validHostname("a%2e"));
  EXPECT_EQ(normalizeOrigin("https://" + std::string(253, 'a')).has_value(),
            true);
}

TEST(OriginsTest, BuiltInOriginsAreNormalHttpsOrigins) {
  const std::vector<std::string>& builtIn = builtInOrigins();
  ASSERT_EQ(builtIn.size(), 2u);
  EXPECT_NE(builtIn[0], builtIn[1]);
  for (const std::string& origin : builtIn) {
    EXPECT_EQ(normalizeOrigin(origin).value_or(""), origin) << origin;
    EXPECT_TRUE(origin.starts_with("https://")) << origin;
    // Searching from index 6 skips the colon of "https:" at index 5, so any later colon would mark
    // a port.
    EXPECT_EQ(origin.find(':', 6), std::string::npos) << "no port: " << origin;
  }
}

// A byte order mark after the first line is not stripped, so that line fails the scheme check and
// counts as invalid. A lone mark leaves empty text and no lines.
TEST(OriginsTest, ParseLines) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> list;
    int invalid;
  } cases[] = {
      {"empty", "", {}, 0},
      {"comments only", "# a\n\n   # b\r\n\t\n", {}, 0},
      {"LF",
       "https://a.example\nhttp://b.example:81\n",
       {"https://a.example", "http://b.example:81"},
       0},
      {"CR LF",
       "https://a.example\r\nhttp://b.example:81\r\n",
       {"https://a.example", "http://b.example:81"},
       0},
      {"no final line end", "https://a.example", {"https://a.example"}, 0},
      {"byte order mark",
       bom + "https://a.example\n",
       {"https://a.example"},
       0},
      {"byte order mark not at the start",
       "https://a.example\n" + bom + "https://b.example\n",
       {"https://a.example"},
       1},
      {"lone byte order mark", bom, {}, 0},
      {"duplicates in other forms",
       "HTTPS://A.EXAMPLE\nhttps://a.example/\nhttps://a.example:443\n",
       {"https://a.example"},
       0},
      {"remark after an origin",
       "https://a.example # mine\n   # a remark\n",
       {},
       1},
      {"two invalid lines",
       "ftp://x\nhttps://b.example\nnot an origin\n",
       {"https://b.example"},
       2},
      {"order of first appearance",
       "https://c.example\nhttps://a.example\nhttps://c.example\n",
       {"https://c.example", "https://a.example"},
       0},
  };
  for (const auto& c : cases) {
    const parsedOrigins parsed = parseOrigins(c.text);
    EXPECT_EQ(parsed.list, c.list) << c.name;
    EXPECT_EQ(parsed.invalid, c.invalid) << c.name;
  }
}

void writeBytes(const std::string& path, const std::string& content) {
  // The path is built from a u8string so its bytes are read as UTF-8, and binary mode keeps CR LF
  // line ends as written.
  std::ofstream out(
      std::filesystem::path(std::u8string(
          reinterpret_cast<const char8_t*>(path.data()), path.size())),
      std::ios::binary);
  out << content;
}

TEST(OriginsTest, LoadWithoutFile) {
  // An empty dir returns before any read. "missing" names a folder that does not exist, which must
  // count as a missing file rather than an error.
  for (const char* dir : {"", "missing"}) {
    TempDir temp;
    const std::string folder = *dir ? temp.file(dir) : std::string();
    const loadedOrigins loaded = loadOrigins(folder);
    EXPECT_EQ(loaded.list, builtInOrigins()) << dir;
    EXPECT_EQ(loaded.invalid, 0);
    EXPECT_FALSE(loaded.error) << loaded.error.message();
  }
}

TEST(OriginsTest, LoadAppendsNewOriginsAfterTheBuiltIns) {
  TempDir temp;
  const std::string builtIn = builtInOrigins()[1];
  writeBytes(temp.file("origins.txt"),
             "\xEF\xBB\xBF# shop\r\nHTTP://Shop.Example:8080/\r\n" + builtIn +
                 "/\r\nbad line\r\nhttp://shop.example:8080\r\n");
  const loadedOrigins loaded = loadOrigins(temp.path());
  std::vector<std::string> want = builtInOrigins();
  want.push_back("http://shop.example:8080");
  EXPECT_EQ(loaded.list, want);
  EXPECT_EQ(loaded.invalid, 1);
  EXPECT_FALSE(loaded.error);
}

TEST(OriginsTest, LoadReadsOnlyTheFirst65536Bytes) {
  TempDir temp;
  // 2048 lines of 32 bytes fill the first 65,536 bytes exactly; the origin
  // after them lies beyond and is never read.
  std::string text;
  for (int i = 0; i < 2048; ++i) {
    std::string line = fmt::format("https://h{:05d}.example.org", i);
    line.resize(31, ' ');
    text += line + "\n";
  }
  ASSERT_EQ(text.size(), 65536u);
  text += "https://beyond.example\n";
  text.resize(70000, '\n');
  writeBytes(temp.file("origins.txt"), text);
  loadedOrigins loaded = loadOrigins(temp.path());
  // The two built-ins come first, then all 2048 generated origins.
  EXPECT_EQ(loaded.list.size(), 2 + 2048u);
  EXPECT_TRUE(containsString(loaded.list, "https://h02047.example.org"));
  EXPECT_FALSE(containsString(loaded.list, "https://beyond.example"));
  EXPECT_EQ(loaded.invalid, 0);

  // A line that crosses the limit is cut there.
  std::string crossing(65520, '#');
  crossing += "\nhttps://cut.example\n";
  crossing.resize(70000, '\n');
  writeBytes(temp.file("origins.txt"), crossing);
  loaded = loadOrigins(temp.path());
  EXPECT_TRUE(containsString(loaded.list, "https://cut.exa"));
  EXPECT_FALSE(containsString(loaded.list, "https://cut.example"));
}

TEST(OriginsTest, UnreadableFileGivesTheBuiltInsAndTheError) {
  TempDir temp;
  // A folder in place of the file makes the read fail with an error other than a missing file.
  std::filesystem::create_directory(temp.fsPath() / "origins.txt");
  const loadedOrigins loaded = loadOrigins(temp.path());
  EXPECT_EQ(loaded.list, builtInOrigins());
  EXPECT_EQ(loaded.invalid, 0);
  ASSERT_TRUE(loaded.error);
  // The error message must name the file.
  EXPECT_NE(loaded.error.message().find("origins.txt"), std::string::npos)
      << loaded.error.message();
}

TEST(OriginsTest, ContainsString) {
  const std::vector<std::string> list = {"a", "b"};
  EXPECT_TRUE(containsString(list, "b"));
  // Matching is exact and case-sensitive, and an empty list contains nothing, not even the empty
  // string.
  EXPECT_FALSE(containsString(list, "B"));
  EXPECT_FALSE(containsString({}, ""));
}

}  // namespace
