/*
 * Checks runSpoolJob over a table of scripted cases, one test per case. ScriptedJob gives each of
 * the four steps a lambda that appends the step name to calls and answers the case's scripted
 * error. The write step also keeps the bytes it got and reports the case's accepted count. Each
 * test runs the job on "hello", then compares the recorded order and the returned error with the
 * case's expected outcome and deciding error.
 */
#include "print/spool_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/replies.h"

namespace {

const Error kStartPageFailed = Error::make("StartPagePrinter failed");
const Error kWriteFailed = Error::make("WritePrinter failed");
const Error kEndPageFailed = Error::make("EndPagePrinter failed");
const Error kEndDocFailed = Error::make("EndDocPrinter failed");

// kNone expects no error, kUnchanged expects the deciding error as it is, and kUnknown expects it
// marked with printUnknown.
enum class Outcome { kNone, kUnchanged, kUnknown };

// What each step answers, and what the job must make of it.
struct SpoolCase {
  // Also the generated test name, so each case needs a distinct name that gtest accepts as a test
  // name.
  const char* name = "";
  Error startPage{};
  Error write{};
  size_t accepted = 0;
  Error endPage{};
  Error endDoc{};
  Outcome outcome = Outcome::kNone;
  Error deciding{};  // the error the outcome reports
  // The steps expected to run, in order. After startPage fails, endPage is not among them but
  // endDoc is.
  std::vector<std::string> calls{};
};

// Runs one job over steps that record their order and answer as scripted.
struct ScriptedJob {
  // Held by reference, so the case must outlive the job; the GetParam case does for the whole
  // test.
  const SpoolCase& script;
  std::vector<std::string> calls;
  std::string written;

  Error run(std::string_view data) {
    return runSpoolJob([this] { return step("startPage", script.startPage); },
                       [this](std::string_view bytes) {
                         calls.push_back("write");
                         written = std::string(bytes);
                         // accepted is reported even when the write succeeds, but runSpoolJob
                         // reads it only when the write fails.
                         return WriteResult{script.accepted, script.write};
                       },
                       [this] { return step("endPage", script.endPage); },
                       [this] { return step("endDoc", script.endDoc); }, data);
  }

  // Records the step before answering, so a failing step is logged too.
  Error step(const char* name, const Error& result) {
    calls.push_back(name);
    return result;
  }
};

const std::vector<std::string> kAllSteps = {"startPage", "write", "endPage",
                                            "endDoc"};

// StartPageFailsThenEndDocFails shows that a clean-up result is dropped: endDoc's error is ignored
// and the startPage error comes back unchanged. WriteFailsAfterOneByte differs from
// WriteFailsWithNothingAccepted only in accepted (1 versus 0), and that alone turns the outcome to
// unknown.
const SpoolCase kCases[] = {
    {.name = "AllStepsSucceed",
     .accepted = 5,
     .outcome = Outcome::kNone,
     .calls = kAllSteps},
    {.name = "StartPageFails",
     .startPage = kStartPageFailed,
     .outcome = Outcome::kUnchanged,
     .deciding = kStartPageFailed,
     .calls = {"startPage", "endDoc"}},
    {.name = "StartPageFailsThenEndDocFails",
     .startPage = kStartPageFailed,
     .endDoc = kEndDocFailed,
     .outcome = Outcome::kUnchanged,
     .deciding = kStartPageFailed,
     .calls = {"startPage", "endDoc"}},
    {.name = "WriteFailsWithNothingAccepted",
     .write = kWriteFailed,
     .accepted = 0,
     .outcome = Outcome::kUnchanged,
     .deciding = kWriteFailed,
     .calls = kAllSteps},
    {.name = "WriteFailsAfterOneByte",
     .write = kWriteFailed,
     .accepted = 1,
     .outcome = Outcome::kUnknown,
     .deciding = kWriteFailed,
     .calls = kAllSteps},
    {.name = "WriteFailsThenCleanUpFails",
     .write = kWriteFailed,
     .accepted = 0,
     .endPage = kEndPageFailed,
     .endDoc = kEndDocFailed,
     .outcome = Outcome::kUnchanged,
     .deciding = kWriteFailed,
     .calls = kAllSteps},
    {.name = "EndPageFails",
     .accepted = 5,
     .endPage = kEndPageFailed,
     .outcome = Outcome::kUnknown,
     .deciding = kEndPageFailed,
     .calls = kAllSteps},
    {.name = "EndDocFails",
     .accepted = 5,
     .endDoc = kEndDocFailed,
     .outcome = Outcome::kUnknown,
     .deciding = kEndDocFailed,
     .calls = kAllSteps},
};

class SpoolJobTest : public testing::TestWithParam<SpoolCase> {};

TEST_P(SpoolJobTest, OutcomeAndOrderOfSteps) {
  const SpoolCase& c = GetParam();
  ScriptedJob spooler{c, {}, {}};
  // Five bytes, matching accepted = 5 in the cases where the write succeeds.
  const Error err = spooler.run("hello");

  EXPECT_EQ(spooler.calls, c.calls);
  switch (c.outcome) {
    case Outcome::kNone:
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(spooler.written, "hello");
      break;
    case Outcome::kUnchanged:
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), c.deciding.message());
      EXPECT_TRUE(err.is(c.deciding));
      // An unchanged error must not carry the unknown mark.
      EXPECT_FALSE(err.is(errPrintUnknown));
      break;
    case Outcome::kUnknown:
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.is(errPrintUnknown));
      EXPECT_TRUE(err.is(c.deciding));
      // printUnknown keeps the original error reachable through is() and puts a prefix on its
      // message.
      EXPECT_EQ(err.message(), "print result unknown: " + c.deciding.message());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, SpoolJobTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
