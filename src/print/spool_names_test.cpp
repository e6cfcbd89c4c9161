/*
 * Tests the printer-list and default-printer readers against ScriptedSpooler fakes, with a fresh
 * spooler in each case. ChangingList plays an EnumPrintersW whose list may grow between calls. It
 * packs each list with packPrinterInfo4 and records every buffer size it is given, so the
 * grow-and-retry steps can be checked one by one. Other cases script plain failures and reported
 * sizes. RecordBuffer builds level 4 record buffers by hand to drive printerNamesFromBuffer and
 * utf16InBuffer with pointers inside, outside and across the buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32_error.h"
#include "print/spool.h"
#include "print/spool_fakes_test.h"

namespace {

using spooltest::fail;
using spooltest::ok;
using spooltest::pointer;
using spooltest::ScriptedSpooler;
using win32::Arguments;
using win32::CallResult;
using win32::DWORD;

// Adds a ';' after every name, so an empty list gives "" and even an empty name stays visible.
std::string printersOf(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += name + ";";
  return out;
}

// EnumPrintersW that shows lists[i] on call i (the last list from then on),
// laid out as the spooler does, and records the buffer sizes it was given.
struct ChangingList {
  std::vector<std::vector<std::string>> lists;
  std::vector<DWORD> sizes;
  bool misaligned = false;

  CallResult operator()(Arguments a) {
    // Takes the list for the call index, stopping at the last one: with {one, two, two}, call 0
    // sees one and calls 1 and 2 see two.
    const size_t call = std::min(sizes.size(), lists.size() - 1);
    sizes.push_back(static_cast<DWORD>(a[4]));
    // Answers only the arguments enumPrinterNames is meant to pass; anything else fails with code
    // 87, which no case expects.
    if (a[0] != 6 || a[1] != 0 || a[2] != 4) return fail(87);
    // a[3] is the buffer address. Level 4 records hold pointers, so it must sit on 8 bytes; a null
    // buffer passes.
    if (a[3] % 8 != 0) misaligned = true;
    // needed is reported on every call, but the returned count only when the list fits.
    auto packed = win32::packPrinterInfo4(lists[call], pointer<std::byte>(a[3]),
                                          static_cast<DWORD>(a[4]));
    *pointer<DWORD>(a[5]) = packed.needed;
    *pointer<DWORD>(a[6]) = packed.fits ? packed.returned : 0;
    return packed.fits ? ok() : fail(win32::kErrorInsufficientBuffer);
  }
};

DWORD bytesFor(const std::vector<std::string>& names) {
  return win32::packPrinterInfo4(names, nullptr, 0).needed;
}
// Rounds up to a multiple of 8, as enumPrinterNames allocates whole 8-byte words: 41 gives 48.
DWORD rounded(DWORD bytes) { return (bytes + 7) / 8 * 8; }

// The first call passes size 0, and each later call passes the rounded size the previous call's
// list needed. With one then two printers, call 1 gets rounded(bytesFor(one)), which is too small
// for two, and call 2 gets rounded(bytesFor(two)) and succeeds. An empty list fits in 0 bytes, so
// "no printers" records one size only.
TEST(SpoolNamesTest, EnumerationFollowsTheSizeProtocol) {
  const std::vector<std::string> one = {"Office"};
  const std::vector<std::string> two = {"Office", "Label printer"};
  const std::vector<std::string> a = {"A"};
  const std::vector<std::string> ab = {"A", "B"};
  const std::vector<std::string> abc = {"A", "B", "C"};
  const std::vector<std::string> abcd = {"A", "B", "C", "D"};
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> lists;
    std::vector<DWORD> sizes;
    std::string printers;
  } cases[] = {
      {"no printers: the first call succeeds", {{}}, {0}, ""},
      {"two printers",
       {two},
       {0, rounded(bytesFor(two))},
       "Office;Label printer;"},
      {"a printer added between the calls",
       {one, two, two},
       {0, rounded(bytesFor(one)), rounded(bytesFor(two))},
       "Office;Label printer;"},
      {"added four times, read on the fifth call",
       {a, ab, abc, abcd, abcd},
       {0, rounded(bytesFor(a)), rounded(bytesFor(ab)), rounded(bytesFor(abc)),
        rounded(bytesFor(abcd))},
       "A;B;C;D;"},
      {"unicode names",
       {{"Büro ✓", "打印机"}},
       {0, rounded(bytesFor({"Büro ✓", "打印机"}))},
       "Büro ✓;打印机;"},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    ChangingList list{c.lists, {}};
    // std::ref keeps the fake in list, so the sizes it records can still be read after the call.
    spooler.enumPrinters = std::ref(list);
    Expected<std::vector<std::string>> names = enumPrinterNames();
    ASSERT_TRUE(names) << c.name << ": " << names.error().message();
    EXPECT_EQ(printersOf(*names), c.printers) << c.name;
    EXPECT_EQ(list.sizes, c.sizes) << c.name;
    EXPECT_FALSE(list.misaligned) << c.name;
  }
}

// Each of the six lists is larger than the one before, so every call finds a buffer sized for the
// previous list. After five calls the reader gives up, and the sixth list is never seen.
TEST(SpoolNamesTest, ListThatKeepsChangingGivesUpAfterFiveCalls) {
  ScriptedSpooler spooler;
  ChangingList list{{{"A"},
                     {"A", "B"},
                     {"A", "B", "C"},
                     {"A", "B", "C", "D"},
                     {"A", "B", "C", "D", "E"},
                     {"A", "B", "C", "D", "E", "F"}},
                    {}};
  spooler.enumPrinters = std::ref(list);
  Expected<std::vector<std::string>> names = enumPrinterNames();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message(),
            "EnumPrintersW: the printer list kept changing");
  EXPECT_EQ(list.sizes.size(), 5u);
}

// The fake always fails, with the case's code and reported size. The code is checked before the
// size, so access denied with 0 needed is an error, not an empty list. With 122, a second call
// follows only a larger size; 64 then 64, or 64 then 8, ends the second call as an error.
TEST(SpoolNamesTest, EnumerationFailures) {
  const struct {
    const char* name;
    DWORD code;
    std::vector<DWORD> needed;  // the size each call reports
    int calls;
    bool empty;  // no error, no printers
  } cases[] = {
      {"no printers: 122 with 0 bytes needed", 122, {0}, 1, true},
      {"another error", win32::kRpcServerUnavailable, {500}, 1, false},
      {"access denied", 5, {0}, 1, false},
      {"122 without a larger size", 122, {64, 64}, 2, false},
      {"122 with a smaller size", 122, {64, 8}, 2, false},
      {"failure without a code", 0, {64}, 1, false},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    int calls = 0;
    spooler.enumPrinters = [&](Arguments a) {
      *pointer<DWORD>(a[5]) =
          c.needed[std::min<size_t>(calls, c.needed.size() - 1)];
      *pointer<DWORD>(a[6]) = 0;
      ++calls;
      return fail(c.code);
    };
    Expected<std::vector<std::string>> names = enumPrinterNames();
    EXPECT_EQ(calls, c.calls) << c.name;
    if (c.empty) {
      ASSERT_TRUE(names) << c.name;
      EXPECT_TRUE(names->empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(names) << c.name;
    EXPECT_EQ(errnoOf(names.error()), c.code) << c.name;
    const std::string expected =
        c.code == 0 ? "EnumPrintersW failed"
                    : "EnumPrintersW: " + systemMessage(c.code) + " (code " +
                          std::to_string(c.code) + ")";
    EXPECT_EQ(names.error().message(), expected) << c.name;
  }
}

// Sizes are in UTF-16 units, NUL included. The first buffer is 256 units, so 255 units fit, while
// 256 units report 257 and the second call gets exactly that. 32767 units need 32768, the largest
// size accepted.
TEST(SpoolNamesTest, DefaultPrinter) {
  const std::string name300(300, 'p');
  const std::string name32767(32767, 'q');
  const struct {
    const char* name;
    std::optional<std::string> defaultPrinter;
    std::string expected;
    std::vector<DWORD> sizes;
  } cases[] = {
      {"none", std::nullopt, "", {256}},
      {"short", "Office", "Office", {256}},
      {"255 units fit the first buffer",
       std::string(255, 'x'),
       std::string(255, 'x'),
       {256}},
      {"256 units need a second call",
       std::string(256, 'y'),
       std::string(256, 'y'),
       {256, 257}},
      {"300 units", name300, name300, {256, 301}},
      {"the largest buffer", name32767, name32767, {256, 32768}},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    spooler.defaultPrinter = c.defaultPrinter;
    std::vector<DWORD> sizes;
    // Wraps the default fake, copied into inner before it is replaced, and records the size passed
    // in before the fake overwrites it.
    spooler.getDefault = [&, inner = spooler.getDefault](Arguments a) {
      sizes.push_back(*pointer<DWORD>(a[1]));
      return inner(a);
    };
    Expected<std::string> name = defaultPrinterName();
    ASSERT_TRUE(name) << c.name << ": " << name.error().message();
    EXPECT_EQ(*name, c.expected) << c.name;
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

// A reported 32769 is above the largest size and ends the read at once. A second call follows only
// a larger size, so 300 then 200 stops on the second call. A name still growing on the third call
// ends with "kept growing".
TEST(SpoolNamesTest, DefaultPrinterFailures) {
  const struct {
    const char* name;
    DWORD code;
    std::vector<DWORD> reported;  // the size each call reports
    std::string message;
    int calls;
  } cases[] = {
      {"over 32768 units",
       122,
       {32769},
       "GetDefaultPrinterW: " + systemMessage(122) + " (code 122)",
       1},
      {"122 without a larger size",
       122,
       {256},
       "GetDefaultPrinterW: " + systemMessage(122) + " (code 122)",
       1},
      {"122 with a smaller size",
       122,
       {300, 200},
       "GetDefaultPrinterW: " + systemMessage(122) + " (code 122)",
       2},
      {"keeps growing",
       122,
       {300, 400, 500},
       "GetDefaultPrinterW: the name kept growing",
       3},
      {"another error",
       1722,
       {256},
       "GetDefaultPrinterW: " + systemMessage(1722) + " (code 1722)",
       1},
      {"no code", 0, {256}, "GetDefaultPrinterW failed", 1},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    int calls = 0;
    spooler.getDefault = [&](Arguments a) {
      *pointer<DWORD>(a[1]) =
          c.reported[std::min<size_t>(calls, c.reported.size() - 1)];
      ++calls;
      return fail(c.code);
    };
    Expected<std::string> name = defaultPrinterName();
    ASSERT_FALSE(name) << c.name;
    EXPECT_EQ(name.error().message(), c.message) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// A buffer of 8-byte words with level 4 records at its start.
struct RecordBuffer {
  std::vector<uint64_t> words;
  // Rounds up to whole zeroed words, so size() may exceed the bytes asked for, and unwritten bytes
  // read as 0.
  explicit RecordBuffer(size_t bytes) : words((bytes + 7) / 8) {}
  std::byte* bytes() { return reinterpret_cast<std::byte*>(words.data()); }
  size_t size() const { return words.size() * 8; }
  // Only an address value: it may lie past the buffer, and the tests never dereference it.
  win32::Word at(size_t offset) { return win32::word(bytes()) + offset; }
  // Adds no NUL; callers that need one include it in units.
  void text(size_t offset, std::u16string_view units) {
    std::memcpy(bytes() + offset, units.data(), units.size() * 2);
  }
  // Sets only pPrinterName; the rest of the record stays zero.
  void record(size_t index, win32::Word name) {
    win32::PRINTER_INFO_4W record{};
    record.pPrinterName = reinterpret_cast<char16_t*>(name);
    std::memcpy(bytes() + index * sizeof(record), &record, sizeof(record));
  }
};

// The buffer is 64 bytes. "Office" with its NUL sits at 16, so offset 20, two units in, reads
// "fice". Offset 56 holds "abcd" up to the last byte with no NUL after it. Offsets 17 and 63 are
// odd, and 64 equals the size, so it lies outside.
TEST(SpoolNamesTest, Utf16InBufferNeverLeavesTheBuffer) {
  RecordBuffer buffer(64);
  buffer.text(16, std::u16string(u"Office\0", 7));
  buffer.text(40, std::u16string(u"\0", 1));
  buffer.text(48, u"\xD800x\0");
  buffer.text(56, u"abcd");  // runs to the end without a NUL
  const std::byte* start = buffer.bytes();
  const size_t size = buffer.size();
  const struct {
    const char* name;
    win32::Word pointer;
    std::optional<std::string> text;
  } cases[] = {
      {"inside", buffer.at(16), "Office"},
      {"tail of a text", buffer.at(20), "fice"},
      {"empty text", buffer.at(40), ""},
      {"unpaired surrogate", buffer.at(48), "\xEF\xBF\xBDx"},
      {"no NUL before the end", buffer.at(56), std::nullopt},
      {"odd offset", buffer.at(17), std::nullopt},
      {"at the end", buffer.at(64), std::nullopt},
      {"past the end", buffer.at(1000), std::nullopt},
      {"before the start", buffer.at(0) - 2, std::nullopt},
      {"null", 0, std::nullopt},
      {"last byte", buffer.at(63), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16InBuffer(start, size, c.pointer), c.text) << c.name;
  }
  // Limited to 62 bytes, the units at 56, 58 and 60 are read, the one at 62 is cut off, and no NUL
  // is found.
  EXPECT_EQ(utf16InBuffer(start, 62, buffer.at(56)), std::nullopt)
      << "a unit cut by the end of the buffer is not read";
  EXPECT_EQ(utf16InBuffer(nullptr, 0, 0), std::nullopt);
}

// Six records come first, then the texts. Record 1 points at the NUL that ends "One", so its name
// is empty and skipped. Records 2 to 4 point before the buffer, at an odd offset and at null. With
// size 2 * record - 1, only record 0 is whole, and its text lies past that size, so nothing is
// read.
TEST(SpoolNamesTest, NamesFromBufferSkipsWhatCannotBeRead) {
  const size_t record = sizeof(win32::PRINTER_INFO_4W);
  RecordBuffer buffer(6 * record + 64);
  const size_t texts = 6 * record;
  buffer.text(texts, std::u16string(u"One\0Two\0\0", 9));
  buffer.record(0, buffer.at(texts));      // "One"
  buffer.record(1, buffer.at(texts + 6));  // "" (skipped)
  buffer.record(2, buffer.at(0) - 64);     // before the buffer
  buffer.record(3, buffer.at(texts + 1));  // odd
  buffer.record(4, 0);                     // null
  buffer.record(5, buffer.at(texts + 8));  // "Two"
  const std::byte* start = buffer.bytes();
  EXPECT_EQ(printersOf(printerNamesFromBuffer(start, buffer.size(), 6)),
            "One;Two;");
  EXPECT_EQ(printersOf(printerNamesFromBuffer(start, buffer.size(), 1)),
            "One;");
  EXPECT_EQ(printersOf(printerNamesFromBuffer(start, buffer.size(), 0)), "");
  EXPECT_EQ(printersOf(printerNamesFromBuffer(nullptr, 0, 3)), "");
  // More records claimed than fit: only whole records inside are read.
  EXPECT_EQ(printersOf(printerNamesFromBuffer(start, 2 * record - 1, 100)), "");
  // A count of 1000 is clamped to the whole records that fit the buffer; only One and Two are
  // expected.
  EXPECT_EQ(printersOf(printerNamesFromBuffer(start, buffer.size(), 1000)),
            "One;Two;");
}

TEST(SpoolNamesTest, PackedRecordsReadBack) {
  const std::vector<std::string> names = {"Office", "Büro", "x"};
  const DWORD needed = bytesFor(names);
  // Three records plus 14 UTF-16 units: "Office" is 6 plus NUL, "Büro" 4 plus NUL and "x" 1 plus
  // NUL, which makes 28 bytes.
  EXPECT_EQ(needed, 3 * sizeof(win32::PRINTER_INFO_4W) + (7 + 5 + 2) * 2);
  for (DWORD size : {needed - 1, needed, needed + 1, needed + 8}) {
    RecordBuffer buffer(size);
    const auto packed = win32::packPrinterInfo4(names, buffer.bytes(), size);
    EXPECT_EQ(packed.needed, needed) << size;
    EXPECT_EQ(packed.fits, size >= needed) << size;
    if (!packed.fits) continue;
    EXPECT_EQ(packed.returned, 3u);
    EXPECT_EQ(printersOf(printerNamesFromBuffer(buffer.bytes(), size, 3)),
              "Office;Büro;x;")
        << size;
  }
  // An empty list needs no bytes and fits a null buffer, which is why enumeration with no printers
  // succeeds on its first call.
  const auto none = win32::packPrinterInfo4({}, nullptr, 0);
  EXPECT_TRUE(none.fits);
  EXPECT_EQ(none.needed, 0u);
  EXPECT_EQ(none.returned, 0u);
}

}  // namespace
