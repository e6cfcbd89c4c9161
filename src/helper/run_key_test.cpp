/*
 * Tests the Run-key helpers in two ways. RunKeyFakeTest replaces the six registry procedures with
 * fakes that check their arguments against the expected constants, record each call's name in
 * calls and answer with the codes and data a test scripts in its fields, so a test sets those
 * fields, calls a helper and reads back what was passed. RunKeyRealTest calls the registry of the
 * build with USERPROFILE pointed at a temporary folder and a value name unique to the process,
 * deleting that value before and after each test.
 */
#include "helper/run_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/environment_test.h"
#include "platform/platform.h"
#include "platform/temp_dir_test.h"
#include "platform/win32.h"
#include "platform/win32_error.h"

namespace {

using win32::Arguments;
using win32::CallResult;
using win32::DWORD;
using win32::FakeProcedure;
using win32::Word;

// Reads the NUL-terminated UTF-16 text an argument word points at; a zero word gives "<null>", so
// a null pointer fails a comparison instead of being read.
std::u16string textAt(Word pointer) {
  return pointer ? std::u16string(reinterpret_cast<const char16_t*>(pointer))
                 : u"<null>";
}

// The six registry procedures replaced by scripted fakes that check their
// arguments and record what was called.
class RunKeyFakeTest : public ::testing::Test {
 protected:
  // The only handle the fakes give out and the one they all expect back, so a call on any other
  // handle fails its check.
  static constexpr Word kKey = 0x4711;

  // One answer of RegQueryValueExW: its code, the type and byte count it
  // reports, and the text it stores when the code is 0.
  struct QueryAnswer {
    uint32_t code;
    DWORD type;
    DWORD bytes;
    std::u16string data;
  };

  // Codes the fakes return; create and open write kKey out only when their code is 0, so a failed
  // call gives no key.
  uint32_t createCode = 0, setCode = 0, openCode = 0, deleteCode = 0;
  // Answers for RegQueryValueExW, used in order: the n-th query since querySizes was last cleared
  // gets queries[n - 1].
  std::vector<QueryAnswer> queries;
  // Fake names in call order, compared whole to show that a key is closed once, and only when it
  // was had.
  std::vector<std::string> calls;
  std::vector<DWORD> querySizes;  // the buffer size of each query, in bytes
  DWORD openAccess = 0;
  // Arguments captured by the latest call to each fake; they keep their values across cases until
  // that fake runs again.
  std::u16string setName, setData, deleteName, queryName;
  DWORD setType = 0, setBytes = 0;

  win32::Table& t = win32::procedures();

  FakeProcedure create_{t.RegCreateKeyExW, [this](Arguments a) {
                          calls.push_back("create");
                          EXPECT_EQ(a.size(), 9u);
                          EXPECT_EQ(a[0], win32::kHkeyCurrentUser);
                          EXPECT_EQ(textAt(a[1]), utf8ToUtf16(kRunKeyPath));
                          EXPECT_EQ(a[2], 0u);  // reserved
                          EXPECT_EQ(a[3], 0u);  // no class
                          EXPECT_EQ(a[4], 0u);  // a lasting key
                          EXPECT_EQ(a[5], win32::kKeySetValue);
                          EXPECT_EQ(a[6], 0u);  // no security attributes
                          EXPECT_EQ(a[8], 0u);  // no disposition asked
                          if (createCode == 0)
                            *reinterpret_cast<Word*>(a[7]) = kKey;
                          return CallResult{createCode, 0};
                        }};
  FakeProcedure set_{t.RegSetValueExW, [this](Arguments a) {
                       calls.push_back("set");
                       EXPECT_EQ(a.size(), 6u);
                       EXPECT_EQ(a[0], kKey);
                       EXPECT_EQ(a[2], 0u);
                       setName = textAt(a[1]);
                       setType = static_cast<DWORD>(a[3]);
                       setBytes = static_cast<DWORD>(a[5]);
                       // Copies a[5] / 2 units from the data, so the terminator that setRunValue
                       // counts in its byte size appears in setData.
                       setData.assign(reinterpret_cast<const char16_t*>(a[4]),
                                      a[5] / 2);
                       return CallResult{setCode, 0};
                     }};
  FakeProcedure delete_{t.RegDeleteValueW, [this](Arguments a) {
                          calls.push_back("delete");
                          EXPECT_EQ(a.size(), 2u);
                          EXPECT_EQ(a[0], kKey);
                          deleteName = textAt(a[1]);
                          return CallResult{deleteCode, 0};
                        }};
  FakeProcedure open_{t.RegOpenKeyExW, [this](Arguments a) {
                        calls.push_back("open");
                        EXPECT_EQ(a.size(), 5u);
                        EXPECT_EQ(a[0], win32::kHkeyCurrentUser);
                        EXPECT_EQ(textAt(a[1]), utf8ToUtf16(kRunKeyPath));
                        EXPECT_EQ(a[2], 0u);
                        openAccess = static_cast<DWORD>(a[3]);
                        if (openCode == 0)
                          *reinterpret_cast<Word*>(a[4]) = kKey;
                        return CallResult{openCode, 0};
                      }};
  FakeProcedure query_{t.RegQueryValueExW, [this](Arguments a) {
                         calls.push_back("query");
                         EXPECT_EQ(a.size(), 6u);
                         EXPECT_EQ(a[0], kKey);
                         EXPECT_EQ(a[2], 0u);
                         queryName = textAt(a[1]);
                         auto* size = reinterpret_cast<DWORD*>(a[5]);
                         // The offered size is recorded before *size is overwritten, and its
                         // position in querySizes picks the scripted answer.
                         querySizes.push_back(*size);
                         const size_t index = querySizes.size() - 1;
                         if (index >= queries.size()) {
                           ADD_FAILURE() << "more queries than scripted";
                           return CallResult{1, 0};
                         }
                         const QueryAnswer& answer = queries[index];
                         *reinterpret_cast<DWORD*>(a[3]) = answer.type;
                         if (answer.code == 0) {
                           const size_t bytes = answer.data.size() * 2;
                           // Guards the script itself: the data must fit the buffer runValue
                           // offered.
                           EXPECT_LE(bytes, *size) << "scripted data fits";
                           std::memcpy(reinterpret_cast<void*>(a[4]),
                                       answer.data.data(), bytes);
                         }
                         *size = answer.bytes;
                         return CallResult{answer.code, 0};
                       }};
  FakeProcedure close_{t.RegCloseKey, [this](Arguments a) {
                         calls.push_back("close");
                         EXPECT_EQ(a.size(), 1u);
                         EXPECT_EQ(a[0], kKey);
                         return CallResult{0, 0};
                       }};
};

// The text has 27 characters, so the value is 28 units with its terminator and setBytes is 56.
TEST_F(RunKeyFakeTest, SetWritesATerminatedStringAndClosesTheKey) {
  ASSERT_FALSE(
      setRunValue("MORVANE Quillet", "\"C:\\A B\\q.exe\" --background"));
  EXPECT_EQ(calls, (std::vector<std::string>{"create", "set", "close"}));
  EXPECT_EQ(setName, u"MORVANE Quillet");
  EXPECT_EQ(setType, win32::kRegSz);
  EXPECT_EQ(setData,
            std::u16string(u"\"C:\\A B\\q.exe\" --background") + u'\0');
  EXPECT_EQ(setBytes, 2 * setData.size()) << "the terminating zero counts";
}

TEST_F(RunKeyFakeTest, SetFailures) {
  setCode = win32::kErrorAccessDenied;
  Error error = setRunValue("n", "v");
  // Wrapping adds the procedure's name but keeps code 5 readable through errnoOf.
  EXPECT_EQ(error.message(), "RegSetValueExW: " + systemMessage(5));
  EXPECT_EQ(errnoOf(error), 5u);
  EXPECT_EQ(calls, (std::vector<std::string>{"create", "set", "close"}));

  calls.clear();
  // Create now fails first, so set is never called and, with no key had, neither is close.
  createCode = win32::kErrorAccessDenied;
  error = setRunValue("n", "v");
  EXPECT_EQ(error.message(), "RegCreateKeyExW: " + systemMessage(5));
  EXPECT_EQ(errnoOf(error), 5u);
  EXPECT_EQ(calls, std::vector<std::string>{"create"}) << "no key to close";

  calls.clear();
  // A std::string of length 3 keeps the NUL that a literal would end at; both calls fail before
  // any fake runs.
  EXPECT_TRUE(setRunValue(std::string("n\0x", 3), "v"));
  EXPECT_TRUE(setRunValue("n", std::string("v\0x", 3)));
  EXPECT_TRUE(calls.empty()) << "a text with a NUL never reaches the system";
}

// For each procedure in turn, makes its lookup fail with a known error and checks that exactly the
// helpers needing it return that error, while the others do not.
TEST_F(RunKeyFakeTest, FailedLookupsAreReturnedUnchanged) {
  struct Case {
    win32::Procedure* procedure;
    bool set, read, remove;  // whether each helper needs it
  };
  const Case cases[] = {
      {&t.RegCreateKeyExW, true, false, false},
      {&t.RegSetValueExW, true, false, false},
      {&t.RegDeleteValueW, false, false, true},
      {&t.RegOpenKeyExW, false, true, true},
      {&t.RegQueryValueExW, false, true, false},
      {&t.RegCloseKey, true, true, true},
  };
  // One successful answer, reused in every round because querySizes is cleared, lets a runValue
  // that gets past its lookups finish.
  queries = {{0, win32::kRegSz, 2, u"x"}};
  for (const Case& c : cases) {
    const Error missing = Error::make("Failed to find " + c.procedure->name());
    // Built with missing as its lookup error, which the helpers' lookUp is expected to return
    // unchanged.
    FakeProcedure unavailable(
        *c.procedure,
        [](Arguments) {
          ADD_FAILURE() << "called although not found";
          return CallResult{1, 0};
        },
        missing);
    querySizes.clear();
    const Error set = setRunValue("n", "v");
    const Expected<std::string> read = runValue("n");
    const Error removed = deleteRunValue("n");
    EXPECT_EQ(set.is(missing), c.set) << c.procedure->name();
    EXPECT_EQ(!read && read.error().is(missing), c.read) << c.procedure->name();
    EXPECT_EQ(removed.is(missing), c.remove) << c.procedure->name();
  }
}

TEST_F(RunKeyFakeTest, ReadGrowsItsBufferAtMostTwice) {
  using namespace std::string_literals;
  // 700 units are 1400 bytes, more than the 1024 the first read offers.
  const std::u16string longText(700, u'p');
  // Each case scripts the answers and lists the sizes runValue must offer: an answer with code 234
  // and reported bytes b makes the next read offer (b / 2 + 1) * 2 bytes, so 1100 gives 1102 and
  // 3000 gives 3002; "keeps growing" needs three such answers and no fourth query.
  const struct {
    const char* name;
    std::vector<QueryAnswer> answers;
    std::vector<DWORD> sizes;  // what each read offered, in bytes
    std::string want;
    std::string error;  // empty: success with want
  } cases[] = {
      {"first read", {{0, 1, 8, u"abc"}}, {1024}, "abc", ""},
      {"expandable, not expanded",
       {{0, 2, 18, u"%TEMP%\\x"}},
       {1024},
       "%TEMP%\\x",
       ""},
      {"cut at the first zero", {{0, 1, 12, u"ab\0cd\0"s}}, {1024}, "ab", ""},
      {"no more than the bytes reported",
       {{0, 1, 4, u"abcd"}},
       {1024},
       "ab",
       ""},
      {"odd byte count", {{0, 1, 5, u"abc"}}, {1024}, "ab", ""},
      {"empty", {{0, 1, 0, u""}}, {1024}, "", ""},
      {"second read",
       {{234, 1, 1402, u""}, {0, 1, 1402, longText}},
       {1024, 1404},
       std::string(700, 'p'),
       ""},
      {"third read",
       {{234, 1, 1100, u""}, {234, 1, 3000, u""}, {0, 1, 6, u"abc"}},
       {1024, 1102, 3002},
       "abc",
       ""},
      {"keeps growing",
       {{234, 1, 1100, u""}, {234, 1, 3000, u""}, {234, 1, 5000, u""}},
       {1024, 1102, 3002},
       "",
       "autostart value keeps growing"},
      {"a number",
       {{0, 4, 4, u"\x1\0"s}},
       {1024},
       "",
       "autostart value has type 4"},
      {"missing value", {{2, 0, 1024, u""}}, {1024}, "", systemMessage(2)},
  };
  for (const auto& c : cases) {
    queries = c.answers;
    calls.clear();
    querySizes.clear();
    const Expected<std::string> got = runValue("MORVANE Quillet");
    EXPECT_EQ(querySizes, c.sizes) << c.name;
    EXPECT_EQ(queryName, u"MORVANE Quillet") << c.name;
    EXPECT_EQ(openAccess, win32::kKeyQueryValue) << c.name;
    // Every case, failures included, closes the key exactly once and as the last call.
    EXPECT_EQ(calls.back(), "close") << c.name;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
  // The missing-value code 2 stays readable through errnoOf, as runValue returns it without a
  // prefix.
  queries = {{2, 0, 0, u""}};
  querySizes.clear();
  EXPECT_EQ(errnoOf(runValue("x").error()), 2u) << "the code stays readable";
}

// A failed open writes no handle, so runValue stops there: no query and no close.
TEST_F(RunKeyFakeTest, ReadOfAMissingKey) {
  openCode = win32::kErrorFileNotFound;
  const Expected<std::string> got = runValue("MORVANE Quillet");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), systemMessage(2)) << "returned unchanged";
  EXPECT_EQ(errnoOf(got.error()), 2u);
  EXPECT_EQ(calls, std::vector<std::string>{"open"});
}

// Code 2 is the missing code at either step: a missing value or key succeeds, while code 5 fails
// with the prefix of the procedure that met it; only an opened key is closed.
TEST_F(RunKeyFakeTest, DeleteTreatsMissingAsDone) {
  const struct {
    const char* name;
    uint32_t openCode, deleteCode;
    std::vector<std::string> calls;
    std::string error;  // empty: none
  } cases[] = {
      {"deleted", 0, 0, {"open", "delete", "close"}, ""},
      {"no value", 0, 2, {"open", "delete", "close"}, ""},
      {"no key", 2, 0, {"open"}, ""},
      {"key locked", 5, 0, {"open"}, "RegOpenKeyExW: " + systemMessage(5)},
      {"value locked",
       0,
       5,
       {"open", "delete", "close"},
       "RegDeleteValueW: " + systemMessage(5)},
  };
  for (const auto& c : cases) {
    openCode = c.openCode;
    deleteCode = c.deleteCode;
    calls.clear();
    const Error error = deleteRunValue("MORVANE Quillet");
    EXPECT_EQ(error.message(), c.error) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(openAccess, win32::kKeySetValue) << c.name;
    // deleteName is fresh only when delete ran; otherwise it still holds an earlier case's name.
    if (c.calls.size() > 1) {
      EXPECT_EQ(deleteName, u"MORVANE Quillet") << c.name;
    }
  }
}

// The registry of this build: the stand-in's file in a home folder of the
// test's own on Linux, the registry of the test's Wine prefix on Windows.
class RunKeyRealTest : public ::testing::Test {
 protected:
  // Points USERPROFILE at the temporary home before any registry call, then deletes any value of
  // name_ left by an earlier run.
  RunKeyRealTest() {
    environment_.set("USERPROFILE", home_.path());
    deleteRunValue(name_);
  }
  // Cleans up even when an assertion ended the test; the result is ignored.
  ~RunKeyRealTest() override { deleteRunValue(name_); }

  // Writes a REG_DWORD under name_, as another program might.
  void writeNumber(DWORD number) {
    win32::Table& t = win32::procedures();
    // An ASSERT in a void helper only leaves the helper, so the calling test goes on and fails at
    // its own checks.
    ASSERT_FALSE(t.RegCreateKeyExW.find());
    ASSERT_FALSE(t.RegSetValueExW.find());
    const std::u16string subkey = utf8ToUtf16(kRunKeyPath);
    const std::u16string name = utf8ToUtf16(name_);
    Word key = 0;
    ASSERT_EQ(t.RegCreateKeyExW
                  .call({win32::kHkeyCurrentUser, win32::word(subkey.c_str()),
                         0, 0, 0, win32::kKeySetValue, 0, win32::word(&key), 0})
                  .result,
              0u);
    // Writes sizeof number bytes under kRegDword, a type runValue must refuse.
    EXPECT_EQ(t.RegSetValueExW
                  .call({key, win32::word(name.c_str()), 0, win32::kRegDword,
                         win32::word(&number), sizeof number})
                  .result,
              0u);
    t.RegCloseKey.call({key});
  }

  TempDir home_;
  ScopedEnvironment environment_;
  // The process id keeps test processes running at the same time from sharing one value.
  const std::string name_ = "Quillet unit test " + std::to_string(processId());
};

TEST_F(RunKeyRealTest, WriteReadOverwriteDelete) {
  // The constructor deleted the value, so the first read fails with kErrorFileNotFound.
  const Expected<std::string> before = runValue(name_);
  ASSERT_FALSE(before);
  EXPECT_EQ(errnoOf(before.error()), win32::kErrorFileNotFound);

  // A quoted path with spaces, non-ASCII text to check UTF-8 both ways, a text past the first
  // buffer and the empty text, each written over the last and read back.
  const std::string values[] = {
      "\"C:\\Users\\A B\\AppData\\Local\\Programs\\MORVANE\\morvane-quillet."
      "exe\" --background",
      "\"C:\\Users\\演示\\ñ\\q.exe\" --background",
      std::string(1500, 'l'),  // beyond the first buffer
      "",
  };
  for (const std::string& value : values) {
    ASSERT_FALSE(setRunValue(name_, value));
    const Expected<std::string> read = runValue(name_);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, value);
  }

  // A number replaces the text: reading fails by type, and setRunValue then writes text over it
  // again.
  writeNumber(7);
  const Expected<std::string> number = runValue(name_);
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "autostart value has type 4");
  ASSERT_FALSE(setRunValue(name_, "text again"));
  EXPECT_EQ(runValue(name_).value_or("?"), "text again");

  EXPECT_FALSE(deleteRunValue(name_));
  EXPECT_FALSE(deleteRunValue(name_)) << "deleting twice is harmless";
  // After the delete the read fails again with the missing code.
  EXPECT_EQ(errnoOf(runValue(name_).error()), win32::kErrorFileNotFound);
}

}  // namespace
