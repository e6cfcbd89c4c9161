/*
 * Tests rawPrint and writePrinterAll against a ScriptedSpooler built fresh in each case. The
 * spooler records the procedures called, the datatypes tried, the title, the printed bytes and the
 * chunk sizes. Cases override single procedures with failing or scripted answers. Each checks the
 * message, the reply code from printErrorCode and the exact call sequence, including that
 * ClosePrinter follows a successful open once. Writes scripts WritePrinter call by call to drive
 * the chunking and partial-write rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32_error.h"
#include "print/replies.h"
#include "print/spool.h"
#include "print/spool_fakes_test.h"

namespace {

using spooltest::fail;
using spooltest::kHandle;
using spooltest::ok;
using spooltest::pointer;
using spooltest::ScriptedSpooler;
using win32::Arguments;
using win32::CallResult;
using win32::DWORD;

// Holds all 256 byte values, NUL included, to show that the data, unlike the name and title,
// passes any byte unchanged.
std::string everyByte() {
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  return data;
}

std::string joined(const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& call : calls) out += (out.empty() ? "" : ",") + call;
  return out;
}

// One page per document: the expected sequence has a single StartPagePrinter and a single
// WritePrinter for 256 bytes.
TEST(SpoolPrintTest, OneRawDocumentOfOnePage) {
  ScriptedSpooler spooler;
  spooler.printers = {"Office"};
  const std::string data = everyByte();
  EXPECT_FALSE(rawPrint("Office", "Invoice 7", data));
  EXPECT_EQ(joined(spooler.calls),
            "OpenPrinterW,StartDocPrinterW,StartPagePrinter,WritePrinter,"
            "EndPagePrinter,EndDocPrinter,ClosePrinter");
  EXPECT_EQ(spooler.printed, data);
  EXPECT_EQ(spooler.datatypes, std::vector<std::string>{"RAW"});
  EXPECT_EQ(spooler.title, "Invoice 7");
}

// Every step of a print failing in turn: what the client is told, which
// procedures ran, and that an opened printer is closed exactly once.
TEST(SpoolPrintTest, FailureAtEachStep) {
  const std::string open = "OpenPrinterW";
  const struct {
    const char* name;
    // Captureless lambdas, converted to plain function pointers.
    void (*script)(ScriptedSpooler&);
    // Empty when no error is expected.
    std::string_view code;
    std::string message;
    std::string calls;
    std::vector<std::string> datatypes;
  } cases[] = {
      {"OpenPrinterW fails",
       [](ScriptedSpooler& s) {
         // A failed OpenPrinterW leaves no handle, so no ClosePrinter follows.
         s.openPrinter = [](Arguments) { return fail(1801); };
       },
       codes::kPrintFailed,
       "OpenPrinterW: " + systemMessage(1801) + " (code 1801)",
       "OpenPrinterW",
       {}},
      {"StartDocPrinterW refused for another reason is not retried",
       [](ScriptedSpooler& s) {
         s.startDoc = [](Arguments) { return fail(5); };
       },
       codes::kPrintFailed,
       "StartDocPrinterW: " + systemMessage(5) + " (code 5)",
       "OpenPrinterW,StartDocPrinterW,ClosePrinter",
       {"RAW"}},
      {"RAW and XPS_PASS both refused",
       [](ScriptedSpooler& s) {
         // 1804 is the refusal that triggers the XPS_PASS retry; when the retry is refused too,
         // the retry's code is reported.
         s.startDoc = [](Arguments) { return fail(1804); };
       },
       codes::kPrintFailed,
       "StartDocPrinterW: " + systemMessage(1804) + " (code 1804)",
       "OpenPrinterW,StartDocPrinterW,StartDocPrinterW,ClosePrinter",
       {"RAW", "XPS_PASS"}},
      {"XPS_PASS refused with another code: that code",
       [](ScriptedSpooler& s) {
         // The mutable counter makes the first call answer 1804 and the retry 1722, so the message
         // carries 1722.
         s.startDoc = [n = 0](Arguments) mutable {
           return fail(n++ == 0 ? 1804 : 1722);
         };
       },
       codes::kPrintFailed,
       "StartDocPrinterW: " + systemMessage(1722) + " (code 1722)",
       "OpenPrinterW,StartDocPrinterW,StartDocPrinterW,ClosePrinter",
       {"RAW", "XPS_PASS"}},
      {"StartPagePrinter fails: the document is still ended",
       [](ScriptedSpooler& s) {
         // Nothing was written, so the error stays a plain print failure. EndPagePrinter is
         // skipped, but EndDocPrinter runs.
         s.startPage = [](Arguments) { return fail(6); };
       },
       codes::kPrintFailed,
       "StartPagePrinter: " + systemMessage(6) + " (code 6)",
       "OpenPrinterW,StartDocPrinterW,StartPagePrinter,EndDocPrinter,"
       "ClosePrinter",
       {"RAW"}},
      {"WritePrinter fails having taken nothing",
       [](ScriptedSpooler& s) {
         // Although nothing was taken, the reply is unknown, because writePrinterAll marks every
         // write failure.
         s.writePrinter = [](Arguments) { return fail(31); };
       },
       codes::kPrintUnknown,
       "print result unknown: WritePrinter: " + systemMessage(31) +
           " (code 31)",
       "OpenPrinterW,StartDocPrinterW,StartPagePrinter,WritePrinter,"
       "EndPagePrinter,EndDocPrinter,ClosePrinter",
       {"RAW"}},
      {"EndPagePrinter fails: the document is still ended",
       [](ScriptedSpooler& s) {
         // Code 0 gives a message with no code part.
         s.endPage = [](Arguments) { return fail(0); };
       },
       codes::kPrintUnknown,
       "print result unknown: EndPagePrinter failed",
       "OpenPrinterW,StartDocPrinterW,StartPagePrinter,WritePrinter,"
       "EndPagePrinter,EndDocPrinter,ClosePrinter",
       {"RAW"}},
      {"EndDocPrinter fails",
       [](ScriptedSpooler& s) {
         s.endDoc = [](Arguments) { return fail(1722); };
       },
       codes::kPrintUnknown,
       "print result unknown: EndDocPrinter: " + systemMessage(1722) +
           " (code 1722)",
       "OpenPrinterW,StartDocPrinterW,StartPagePrinter,WritePrinter,"
       "EndPagePrinter,EndDocPrinter,ClosePrinter",
       {"RAW"}},
      {"ClosePrinter failing does not matter",
       [](ScriptedSpooler& s) {
         // The print still succeeds, with an empty message and no code.
         s.closePrinter = [](Arguments) { return fail(6); };
       },
       "",
       "",
       "OpenPrinterW,StartDocPrinterW,StartPagePrinter,WritePrinter,"
       "EndPagePrinter,EndDocPrinter,ClosePrinter",
       {"RAW"}},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    spooler.printers = {"Office"};
    c.script(spooler);
    const Error error = rawPrint("Office", "t", "data");
    EXPECT_EQ(error.message(), c.message) << c.name;
    // printErrorCode is asked only of an actual error.
    EXPECT_EQ(error ? printErrorCode(error) : "", c.code) << c.name;
    EXPECT_EQ(joined(spooler.calls), c.calls) << c.name;
    EXPECT_EQ(spooler.datatypes, c.datatypes) << c.name;
  }
}

TEST(SpoolPrintTest, RefusedRawPrintsWithXpsPass) {
  ScriptedSpooler spooler;
  spooler.printers = {"XPS only"};
  // Accepts only the XPS_PASS datatype, read from the DOC_INFO_1W passed in a[2].
  spooler.startDoc = [&spooler](Arguments a) {
    const auto* info = pointer<const win32::DOC_INFO_1W>(a[2]);
    if (std::u16string_view(info->pDatatype) != u"XPS_PASS") return fail(1804);
    return ok(12);
  };
  const std::string data = everyByte();
  EXPECT_FALSE(rawPrint("XPS only", "t", data));
  EXPECT_EQ(spooler.datatypes, (std::vector<std::string>{"RAW", "XPS_PASS"}));
  EXPECT_EQ(spooler.printed, data) << "the bytes pass unchanged";
  EXPECT_EQ(spooler.count("ClosePrinter"), 1);
}

TEST(SpoolPrintTest, GuardsBeforeOpening) {
  const struct {
    const char* name;
    std::string printer;
    std::string title;
    std::string data;
    std::string message;
  } cases[] = {
      {"no data", "Office", "t", "", "no data"},
      {"NUL in the name", std::string("Off\0ice", 7), "t", "x",
       "printer not found"},
      {"NUL in the title", "Office", std::string("a\0b", 3), "x",
       "text holds a NUL character"},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    spooler.printers = {"Office"};
    const Error error = rawPrint(c.printer, c.title, c.data);
    EXPECT_EQ(error.message(), c.message) << c.name;
    EXPECT_EQ(spooler.count("OpenPrinterW"), 0) << c.name;
  }
  ScriptedSpooler spooler;
  // A name holding a NUL is refused before any printer lookup, even with no printers configured.
  EXPECT_TRUE(rawPrint(std::string("x\0", 2), "t", "x").is(errPrinterNotFound));
}

// WritePrinter that takes at most `limit` bytes per call, and answers
// scripted results on chosen calls.
struct Writes {
  struct Answer {
    bool success;
    DWORD got;  // DWORD(-1): the chunk size
    DWORD code;
  };
  std::vector<Answer> answers;  // by call; later calls take everything
  std::string taken;

  // The caller's lambda counts call. With no scripted answer, the whole chunk is taken.
  CallResult operator()(Arguments a, size_t call) {
    const auto chunk = static_cast<DWORD>(a[2]);
    Answer answer{true, DWORD(-1), 0};
    if (call < answers.size()) answer = answers[call];
    const DWORD got = answer.got == DWORD(-1) ? chunk : answer.got;
    // Copies at most the chunk, so an over-reported count never reads past what was passed.
    taken.append(pointer<const char>(a[1]), std::min(got, chunk));
    *pointer<DWORD>(a[3]) = got;
    return answer.success ? ok() : fail(answer.code);
  }
};

// Chunks are at most 65536 bytes, so 200000 goes as three of 65536 and one of 3392. In "nothing
// taken", 40 of 100 bytes are taken, the next call of 60 takes 0, and 40 are reported. In "failure
// after part of a chunk", a full 65536 then 5 of 4464 give 65541. A failing call reporting 50 of
// 10 counts only 10.
TEST(SpoolPrintTest, WritesInChunks) {
  const DWORD all = DWORD(-1);
  const struct {
    const char* name;
    size_t size;
    std::vector<Writes::Answer> answers;
    std::vector<DWORD> chunks;
    size_t written;
    std::string message;
  } cases[] = {
      {"65,536 bytes in one call", 65536, {}, {65536}, 65536, ""},
      {"65,537 bytes in two", 65537, {}, {65536, 1}, 65537, ""},
      {"200,000 bytes", 200000, {}, {65536, 65536, 65536, 3392}, 200000, ""},
      {"short writes continue with the rest",
       2500,
       {{true, 1000, 0}, {true, 1000, 0}},
       {2500, 1500, 500},
       2500,
       ""},
      {"nothing taken",
       100,
       {{true, 40, 0}, {true, 0, 0}},
       {100, 60},
       40,
       "print result unknown: WritePrinter took 0 of 60 bytes"},
      {"more taken than given",
       100,
       {{true, 101, 0}},
       {100},
       100,
       "print result unknown: WritePrinter took 101 of 100 bytes"},
      {"failure after part of a chunk",
       70000,
       {{true, all, 0}, {false, 5, 31}},
       {65536, 4464},
       65541,
       "print result unknown: WritePrinter: " + systemMessage(31) +
           " (code 31)"},
      {"failure reporting more than the chunk",
       10,
       {{false, 50, 31}},
       {10},
       10,
       "print result unknown: WritePrinter: " + systemMessage(31) +
           " (code 31)"},
      {"failure before any byte, without a code",
       10,
       {{false, 0, 0}},
       {10},
       0,
       "print result unknown: WritePrinter failed"},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    Writes writes{c.answers, {}};
    size_t call = 0;
    spooler.writePrinter = [&](Arguments a) { return writes(a, call++); };
    // i * 7 wraps through byte values, so a chunk taken from the wrong offset would show in taken.
    std::string data(c.size, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    const WriteResult result = writePrinterAll(kHandle, data);
    EXPECT_EQ(spooler.chunks, c.chunks) << c.name;
    EXPECT_EQ(result.accepted, c.written) << c.name;
    EXPECT_EQ(result.error.message(), c.message) << c.name;
    if (result.error) {
      EXPECT_TRUE(result.error.is(errPrintUnknown)) << c.name;
    } else {
      // The bytes are compared only on success, where every byte must arrive once and in order.
      EXPECT_EQ(writes.taken, data) << c.name;
    }
  }
}

// WritePrinter takes 3 bytes and fails. The print is unknown, yet the document is still ended and
// the printer closed once.
TEST(SpoolPrintTest, PartialWriteFailureOfAPrintIsUnknown) {
  ScriptedSpooler spooler;
  spooler.printers = {"Office"};
  spooler.writePrinter = [](Arguments a) {
    *pointer<DWORD>(a[3]) = 3;
    return fail(31);
  };
  const Error error = rawPrint("Office", "t", "0123456789");
  EXPECT_EQ(printErrorCode(error), codes::kPrintUnknown);
  EXPECT_EQ(spooler.count("EndDocPrinter"), 1);
  EXPECT_EQ(spooler.count("ClosePrinter"), 1);
}

}  // namespace
