/*
 * Tests the print and printer-list endpoints through readPrintRequest and Server::ServeHTTP, using
 * the fakes of api_fakes_test.h. Table-driven cases cover body parsing and refusals, the body size
 * limits and draining, and how each backend outcome maps to a status, a reply and a log line.
 * Other tests cover per-printer locking across spellings, lock and list timeouts, the shared body
 * budget and running out of memory. Most cases build a fresh server and backend so jobs, locks and
 * budget start at zero. Many then check that jobs, locks.size() or the budget's use are back at
 * zero after the request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/alloc_failure_test.h"
#include "http/api.h"
#include "http/api_fakes_test.h"
#include "platform/large_blocks.h"
#include "print/printer_names.h"

namespace {

using namespace apitest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// When code is empty the body is accepted, message must be empty, and printer, title and data must
// be exactly what readPrintRequest produces; data is the decoded text.
struct BodyCase {
  std::string name;
  std::string contentType;  // "-" for none
  std::string body;
  std::string code;  // empty: accepted
  std::string message;
  std::string printer = "";
  std::string title = "";
  std::string data = "";
};

// Eighty bytes is the longest title accepted here: "title of 80" passes and the same title plus
// one more character is refused.
const std::string k80(80, 'T');
// Forty levels of nested arrays, used as an unknown member's value and as a second top-level
// value. Those bodies must still be refused by the member's name or as a second value.
const std::string kDeep = std::string(40, '[') + std::string(40, ']');
// The innermost array ends in a trailing comma, so the body is not valid JSON. The error is then
// syntax, not the unknown member.
const std::string kDeepInvalid =
    std::string(40, '[') + "1," + std::string(40, ']');

// From these rows: the title defaults to MORVANE when absent or null, member names match in any
// case, and a later duplicate wins. The printer name is kept with its spaces. Base64 with CRLF or
// non-zero unused bits is accepted, while URL-safe letters or missing padding are refused. A lone
// surrogate becomes U+FFFD, and a 2 MiB member name is clipped to 120 characters plus an ellipsis
// in the message.
const BodyCase kBodyCases[] = {
    {"plain", "application/json", R"({"printer":"P","data":"aGk="})", "", "",
     "P", "MORVANE", "hi"},
    {"no content type", "-", R"({"printer":"P","data":"aGk="})", "", "", "P",
     "MORVANE", "hi"},
    {"charset parameter", "application/json; charset=utf-8",
     R"({"printer":"P","data":"aGk="})", "", "", "P", "MORVANE", "hi"},
    {"type in upper case", "Application/JSON",
     R"({"printer":"P","data":"aGk="})", "", "", "P", "MORVANE", "hi"},
    {"text/plain", "text/plain", R"({"printer":"P","data":"aGk="})",
     "BAD_REQUEST", "content type \"text/plain\""},
    {"bad parameter", "application/json; charset", "{}", "BAD_REQUEST",
     "content type \"application/json; charset\""},
    {"names in other case", "-",
     R"({"PRINTER":"Office","Title":"Invoice 7","DATA":"aGk="})", "", "",
     "Office", "Invoice 7", "hi"},
    {"later member wins", "-", R"({"printer":"A","printer":"B","data":"aGk="})",
     "", "", "B", "MORVANE", "hi"},
    {"null is absent", "-", R"({"printer":"P","title":null,"data":"aGk="})", "",
     "", "P", "MORVANE", "hi"},
    {"printer kept as given", "-", R"({"printer":" Office ","data":"aGk="})",
     "", "", " Office ", "MORVANE", "hi"},
    {"base64 in lines", "-", "{\"printer\":\"P\",\"data\":\"aGVs\\r\\nbG8=\"}",
     "", "", "P", "MORVANE", "hello"},
    {"non-zero unused bits", "-", R"({"printer":"P","data":"aGl="})", "", "",
     "P", "MORVANE", "hi"},
    {"one byte", "-", R"({"printer":"P","data":"QQ=="})", "", "", "P",
     "MORVANE", "A"},
    {"white space after", "-", "{\"printer\":\"P\",\"data\":\"aGk=\"}  \n\n ",
     "", "", "P", "MORVANE", "hi"},
    {"title of 80", "-",
     R"({"printer":"P","title":")" + k80 + R"(","data":"aGk="})", "", "", "P",
     k80, "hi"},
    {"title of emoji", "-", R"({"printer":"P","title":"😀😀😀","data":"aGk="})",
     "", "", "P", "😀😀😀", "hi"},
    {"title of 81", "-",
     R"({"printer":"P","title":")" + k80 + R"(x","data":"aGk="})",
     "BAD_REQUEST", "title too long or with control characters"},
    {"title with tab", "-", R"({"printer":"P","title":"a\tb","data":"aGk="})",
     "BAD_REQUEST", "title too long or with control characters"},
    {"title with U+2028", "-",
     R"({"printer":"P","title":"a\u2028b","data":"aGk="})", "BAD_REQUEST",
     "title too long or with control characters"},
    {"extra member", "-", R"({"printer":"P","data":"aGk=","copies":2})",
     "BAD_REQUEST", "body: json: unknown field \"copies\""},
    {"two objects", "-", R"({"printer":"P","data":"aGk="}{"printer":"Q"})",
     "BAD_REQUEST", "body: more than one JSON value"},
    {"empty body", "-", "", "BAD_REQUEST", "body: json: incomplete JSON"},
    {"null body", "-", "null", "BAD_REQUEST", "no printer"},
    {"empty printer", "-", R"({"printer":"","data":"aGk="})", "BAD_REQUEST",
     "no printer"},
    {"no data", "-", R"({"printer":"P"})", "BAD_REQUEST", "no data"},
    {"empty data", "-", R"({"printer":"P","data":""})", "BAD_REQUEST",
     "no data"},
    {"URL-safe alphabet", "-", R"({"printer":"P","data":"a-_k"})",
     "BAD_REQUEST", "data is not standard base64"},
    {"missing padding", "-", R"({"printer":"P","data":"aGk"})", "BAD_REQUEST",
     "data is not standard base64"},
    {"printer not a string", "-", R"({"printer":5,"data":"aGk="})",
     "BAD_REQUEST", "body: json: cannot read number into field \"printer\""},
    // valid JSON that the parser alone would refuse
    {"title with a lone surrogate", "-",
     R"({"printer":"P","title":"\ud800x","data":"aGk="})", "", "", "P",
     "\uFFFDx", "hi"},
    {"deep extra member", "-",
     R"({"printer":"P","data":"aGk=","x":)" + kDeep + "}", "BAD_REQUEST",
     "body: json: unknown field \"x\""},
    {"deep second value", "-", R"({"printer":"P","data":"aGk="} )" + kDeep,
     "BAD_REQUEST", "body: more than one JSON value"},
    {"printer name as long as the spooler takes", "-",
     R"({"printer":")" + std::string(660, 'p') + R"(","data":"aGk="})", "", "",
     std::string(660, 'p'), "MORVANE", "hi"},
    {"printer name longer than the spooler takes", "-",
     R"({"printer":")" + std::string(661, 'p') + R"(","data":"aGk="})",
     "BAD_REQUEST", "printer name too long"},
    {"long unknown member name, clipped", "-",
     R"({"printer":"P","data":"aGk=",")" + std::string(2 << 20, 'x') +
         R"(":1})",
     "BAD_REQUEST",
     "body: json: unknown field \"" + std::string(120, 'x') + "\u2026\""},
    {"deep invalid member", "-",
     R"({"printer":"P","data":"aGk=","x":)" + kDeepInvalid + "}", "BAD_REQUEST",
     "body: json: syntax error"},
};

TEST(ApiPrintTest, ReadPrintRequest) {
  for (const BodyCase& c : kBodyCases) {
    fakeRequest request = printRequestFor(c.body);
    // Clearing the headers leaves Content-Type as the only header, or none for "-". Origin does
    // not matter because readPrintRequest is called directly.
    request.headers = httpHeaders();
    if (c.contentType != "-")
      request.headers.add("Content-Type", c.contentType);
    fakeResponse response;
    printRequest out;
    readPrintRequest(response, request, out);
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
    if (c.code.empty()) {
      EXPECT_EQ(out.printer, c.printer) << c.name;
      EXPECT_EQ(out.title, c.title) << c.name;
      EXPECT_EQ(std::string_view(out.data.bytes()), c.data) << c.name;
    }
    // readPrintRequest only fills out and never writes the response, whether the body is refused
    // or not.
    EXPECT_EQ(response.sends, 0) << c.name;
  }
}

TEST(ApiPrintTest, BodySizeLimits) {
  // exact pads the object with spaces to exactly 16 MiB. That is 12 MiB of data and 25 bytes of
  // JSON around it, and the rest is spaces.
  const std::string data(12 << 20, 'A');  // 16 MiB of base64 text
  const std::string exact = R"({"printer":"P","data":")" + data + R"("})" +
                            std::string((16 << 20) - data.size() - 25, ' ');
  ASSERT_EQ(exact.size(), 16u << 20);
  struct Case {
    std::string name;
    std::string body;
    std::optional<uint64_t> declared;
    std::string code;
    std::string message;
    // Bounds request.bodyRead. No case may read more than one byte past 16 MiB: the declared case
    // drains the rest of its body, and the undeclared one reads limitedBody's one-byte probe.
    size_t readAtMost;
  };
  // A declared length over the limit is refused before any JSON is read, and its message gives the
  // declared size. An undeclared one is refused only when the extra byte arrives.
  const Case cases[] = {
      {"exactly 16 MiB", exact, exact.size(), "", "", exact.size()},
      {"16 MiB without a declared length", exact, std::nullopt, "", "",
       exact.size()},
      {"declared one byte more", exact + " ", exact.size() + 1, "TOO_LARGE",
       "body of 16777217 bytes", exact.size() + 1},
      {"undeclared, one byte more", exact + " ", std::nullopt, "TOO_LARGE",
       "body: http: request body too large", exact.size() + 1},
  };
  for (const Case& c : cases) {
    fakeRequest request = printRequestFor(c.body);
    request.declared = c.declared;
    fakeResponse response;
    printRequest out;
    readPrintRequest(response, request, out);
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
    EXPECT_LE(request.bodyRead, c.readAtMost) << c.name;
    if (c.code.empty()) {
      // Decoding gives three bytes for every four characters, so 12 MiB of base64 becomes 9 MiB of
      // data.
      EXPECT_EQ(out.data.bytes().size(), data.size() / 4 * 3) << c.name;
    }
  }
}

TEST(ApiPrintTest, RefusalForSizeDrainsAtMost64MiB) {
  // An 80 MiB body declared as such is refused by its length and then drained. The drain stops at
  // kMaxDrainedBody, 64 MiB, and the last 16 MiB stay unread.
  fakeRequest request = printRequestFor(std::string(80 << 20, ' '));
  fakeResponse response;
  printRequest out;
  readPrintRequest(response, request, out);
  EXPECT_EQ(out.code, "TOO_LARGE");
  EXPECT_EQ(request.bodyRead, kMaxDrainedBody);
}

TEST(ApiPrintTest, BodyErrorCode) {
  // TOO_LARGE is given only for that very error value or one that wraps it. A new error with the
  // same text is a different error, so the third check gives BAD_REQUEST.
  EXPECT_EQ(bodyErrorCode(errBodyTooLarge), "TOO_LARGE");
  EXPECT_EQ(bodyErrorCode(wrap("body", errBodyTooLarge)), "TOO_LARGE");
  EXPECT_EQ(bodyErrorCode(Error::make("http: request body too large")),
            "BAD_REQUEST");
}

// The JSON is built by plain concatenation without escaping, so printer and data must hold no
// quote or backslash.
std::string printBody(std::string_view printer, std::string_view data64) {
  return "{\"printer\":\"" + std::string(printer) + "\",\"data\":\"" +
         std::string(data64) + "\"}";
}

struct PrintOutcomeCase {
  std::string name;
  Error error;
  int status;
  std::string body;
  std::string logLine;
};

TEST(ApiPrintTest, PrintOutcomes) {
  // A wrapped not-found error still gives 404 and is logged as refused. An unknown result logs its
  // whole chain, a plain error is PRINT_FAILED with 502, and success logs nothing.
  const PrintOutcomeCase cases[] = {
      {"done", Error(), 200, "{\"ok\":true,\"bytes\":5}\n", ""},
      {"not found", wrap("open", errPrinterNotFound), 404,
       "{\"ok\":false,\"error\":{\"code\":\"PRINTER_NOT_FOUND\"}}\n",
       "print refused printer=\"Office\" code=PRINTER_NOT_FOUND"},
      {"unknown", printUnknown(printUnknown(Error::make("send: reset"))), 502,
       "{\"ok\":false,\"error\":{\"code\":\"PRINT_UNKNOWN\"}}\n",
       "print not confirmed printer=\"Office\" bytes=5 code=PRINT_UNKNOWN: "
       "print result unknown: print result unknown: send: reset"},
      {"failed", Error::make("connect 10.0.0.5:9100: refused"), 502,
       "{\"ok\":false,\"error\":{\"code\":\"PRINT_FAILED\"}}\n",
       "print failed printer=\"Office\" bytes=5 code=PRINT_FAILED: connect "
       "10.0.0.5:9100: refused"},
  };
  for (const PrintOutcomeCase& c : cases) {
    logLines log;
    auto backend = std::make_shared<scriptedBackend>();
    backend->print = [&](std::string_view, std::string_view) {
      return c.error;
    };
    auto server = testServer(backend, log.logger());
    // "aGVsbG8=" decodes to "hello", five bytes, which is the bytes count in the 200 reply and in
    // each log line.
    fakeRequest request = printRequestFor(printBody("Office", "aGVsbG8="));
    fakeResponse response;
    server->ServeHTTP(response, request);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    ASSERT_EQ(backend->printed.size(), 1u) << c.name;
    EXPECT_EQ(backend->printed[0].data, "hello") << c.name;
    EXPECT_EQ(backend->printed[0].title, "MORVANE") << c.name;
    // The print runs under withoutCancel of the request context, so its context is never done
    // while it prints.
    EXPECT_FALSE(backend->printed[0].contextDone) << c.name;
    if (c.logLine.empty()) {
      EXPECT_THAT(log.lines(), IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(log.lines(), ElementsAre(c.logLine)) << c.name;
    }
    // Whatever the outcome, the admission and the printer lock must have been given back.
    EXPECT_EQ(server->jobs, 0) << c.name;
    EXPECT_EQ(server->locks.size(), 0u) << c.name;
  }
}

TEST(ApiPrintTest, RefusedBodyIsLoggedAndNeverPrinted) {
  logLines log;
  auto backend = std::make_shared<scriptedBackend>();
  auto server = testServer(backend, log.logger());
  // An extra member makes the body a BAD_REQUEST. The log line names no printer, since the print
  // was refused before one was used.
  fakeRequest request =
      printRequestFor(R"({"printer":"P","data":"aGk=","x":1})");
  fakeResponse response;
  server->ServeHTTP(response, request);
  EXPECT_EQ(response.status, 400);
  EXPECT_THAT(log.lines(),
              ElementsAre("print refused code=BAD_REQUEST: body: json: "
                          "unknown field \"x\""));
  EXPECT_THAT(backend->printed, IsEmpty());
}

// A print that has begun runs to its end whatever becomes of its client.
TEST(ApiPrintTest, PrintRunsUnderAContextThatNeverEnds) {
  auto backend = std::make_shared<scriptedBackend>();
  auto server = testServer(backend, Logger());
  fakeRequest request = printRequestFor(printBody("P", "aGk="));
  // The client is gone before the request is served. The lock is still free, so the print runs,
  // and its context is still not done.
  request.requestContext.cancel();
  fakeResponse response;
  server->ServeHTTP(response, request);
  // The lock is free, so the ended request still gets it at once.
  ASSERT_EQ(backend->printed.size(), 1u);
  EXPECT_FALSE(backend->printed[0].contextDone);
}

// Runs one print on a thread of its own.
struct printCall {
  fakeRequest request;
  fakeResponse response;
  std::thread thread;
  // The request and response are members so they outlive the thread. The destructor joins it if
  // the test has not.
  printCall(Server& server, std::string printer)
      : request(printRequestFor(printBody(printer, "aGk="))) {
    thread =
        std::thread([this, &server] { server.ServeHTTP(response, request); });
  }
  ~printCall() {
    if (thread.joinable()) thread.join();
  }
};

// Every spelling that selects one printer shares its lock, so two jobs
// never reach a printer at once.
TEST(ApiPrintTest, SpellingsOfOnePrinterWaitForEachOther) {
  // The pairs differ by letter case, by a first letter written as U+017F (the long s) and by
  // brackets around an IPv4 address. Every pair must lead to one lock key.
  const std::pair<std::string, std::string> spellings[] = {
      {"Office", "office"},
      {"Spool", "ſpool"},
      {"tcp://10.0.0.5:9100", "tcp://[10.0.0.5]:9100"},
  };
  for (const auto& [first, second] : spellings) {
    auto backend = std::make_shared<scriptedBackend>();
    heldPrints held(*backend);
    auto server = testServer(backend, Logger());
    printCall a(*server, first);
    // b starts only after a's print has begun and is being held, so a holds the lock when b
    // arrives.
    backend->waitStarted(1);
    printCall b(*server, second);
    // The loop spins until b is queued on the key of the first spelling, which shows the second
    // spelling maps to the same key.
    const std::string key = printerKey(first);
    while (server->locks.waiting(key) == 0) std::this_thread::yield();
    // Still one print, because b is queued on the lock rather than printing.
    EXPECT_EQ(backend->printed.size(), 1u) << second << " did not wait";
    // Releasing the held print lets a finish and give back its lock, after which b prints.
    held.release();
    a.thread.join();
    b.thread.join();
    EXPECT_EQ(a.response.status, 200);
    EXPECT_EQ(b.response.status, 200);
    EXPECT_EQ(backend->printed.size(), 2u);
  }
}

TEST(ApiPrintTest, LockWaitEnds) {
  for (bool clientLeaves : {false, true}) {
    logLines log;
    auto backend = std::make_shared<scriptedBackend>();
    auto server = testServer(backend, log.logger());
    // The wait ends in one of two ways: by a 50 ms timeout, or by the client leaving during a 60 s
    // wait. Both give 502, and the log carries the context's own error.
    server->lockWait =
        clientLeaves ? std::chrono::seconds(60) : std::chrono::milliseconds(50);
    // The test holds the lock on "office" itself, and a print to "Office" has to wait for it.
    auto held = server->locks.lock(Context::background(), "office");
    ASSERT_TRUE(held);
    fakeRequest request = printRequestFor(printBody("Office", "aGk="));
    fakeResponse response;
    std::thread leave;
    if (clientLeaves) {
      // The cancel comes only once the request is queued on the lock, so it ends the wait instead
      // of coming before it.
      leave = std::thread([&] {
        while (server->locks.waiting("office") == 0) std::this_thread::yield();
        request.requestContext.cancel();
      });
    }
    server->ServeHTTP(response, request);
    if (leave.joinable()) leave.join();
    EXPECT_EQ(response.status, 502);
    EXPECT_THAT(backend->printed, IsEmpty());
    const std::string cause =
        clientLeaves ? "context canceled" : "context deadline exceeded";
    EXPECT_THAT(log.lines(),
                ElementsAre("print failed printer=\"Office\" "
                            "code=PRINT_FAILED: waiting for the printer: " +
                            cause));
    (*held)();
    // Once the test's own lock is released, no key and no job are left.
    EXPECT_EQ(server->locks.size(), 0u);
    EXPECT_EQ(server->jobs, 0);
  }
}

TEST(ApiPrintTest, PrintersSortedAndNeverNull) {
  auto backend = std::make_shared<scriptedBackend>();
  auto server = testServer(backend, Logger());
  const std::pair<std::vector<Printer>, std::string> cases[] = {
      {{}, "{\"printers\":[]}\n"},
      {{{"b", false}, {"A", true}, {"a", false}},
       "{\"printers\":[{\"name\":\"A\",\"default\":true},{\"name\":\"a\","
       "\"default\":false},{\"name\":\"b\",\"default\":false}]}\n"},
      {{{"<&>", false}},
       "{\"printers\":[{\"name\":\"\\u003c\\u0026\\u003e\",\"default\":"
       "false}]}\n"},
  };
  for (const auto& [printers, body] : cases) {
    // printers is captured by reference and stays valid because it lives in cases for the whole
    // loop.
    backend->list = [&](const Context&) { return printers; };
    fakeRequest request("GET", "/v1/printers");
    request.headers.add("Origin", kOrigin);
    fakeResponse response;
    server->ServeHTTP(response, request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, body);
  }
}

TEST(ApiPrintTest, ListingFailsOrTakesTooLong) {
  logLines log;
  auto backend = std::make_shared<scriptedBackend>();
  auto server = testServer(backend, log.logger());
  server->listWait = std::chrono::milliseconds(30);
  // The backend returns only when its context ends, so the 30 ms listWait ends the listing. The
  // deadline error becomes PRINT_FAILED with 502.
  backend->list = [](const Context& context) -> Expected<std::vector<Printer>> {
    context.wait();  // a backend that honours its context
    return Unexpected(context.err());
  };
  fakeRequest request("GET", "/v1/printers");
  request.headers.add("Origin", kOrigin);
  fakeResponse response;
  server->ServeHTTP(response, request);
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body,
            "{\"ok\":false,\"error\":{\"code\":\"PRINT_FAILED\"}}\n");
  EXPECT_THAT(log.lines(),
              ElementsAre("listing printers failed code=PRINT_FAILED: "
                          "context deadline exceeded"));
}

// base64 of size bytes.
std::string base64Of(size_t size) { return std::string(size / 3 * 4, 'A'); }

// The decoded data of the prints in flight shares one budget: a print
// without room in it, after a short wait, fails as a print of the helper
// that did not happen, and every print gives its room back when it ends.
TEST(ApiPrintTest, PrintBodiesShareABudget) {
  const std::string noRoom =
      "print failed code=PRINT_FAILED: body: no room in the budget of 1 MiB "
      "for print bodies in flight";
  // The budget is 1 MiB. The print of 300 KiB fits alone or beside 600 KiB, but not beside 900
  // KiB, since 1200 KiB is over 1024 KiB. The last case frees the other 900 KiB after 100 ms,
  // inside a 60 s wait.
  struct {
    std::string name;
    size_t decoded;
    size_t heldElsewhere;
    bool releasedDuringWait;
    int status;
    std::string logLine;  // empty: none
  } const cases[] = {
      {"fits", 300 << 10, 0, false, 200, ""},
      {"fits beside others", 300 << 10, 600 << 10, false, 200, ""},
      {"larger than the whole budget", 2 << 20, 0, false, 502, noRoom},
      {"room held by other prints", 300 << 10, 900 << 10, false, 502, noRoom},
      {"room given back during the wait", 300 << 10, 900 << 10, true, 200, ""},
  };
  for (const auto& c : cases) {
    logLines log;
    auto backend = std::make_shared<scriptedBackend>();
    auto server = testServer(backend, log.logger());
    // Each case gets its own 1 MiB budget, so the cases do not depend on kPrintBodyBudget or on
    // each other.
    server->bodyBudget = std::make_shared<memoryBudget>(1 << 20);
    server->bodyBudgetWait = c.releasedDuringWait
                                 ? std::chrono::seconds(60)
                                 : std::chrono::milliseconds(50);
    // other stands for prints already in flight. It takes heldElsewhere at once with no wait, and
    // take returns no error when the room is there.
    auto other = std::make_unique<budgetShare>(server->bodyBudget,
                                               std::chrono::seconds(0));
    ASSERT_FALSE(other->take(c.heldElsewhere)) << c.name;
    std::thread release;
    if (c.releasedDuringWait) {
      release = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        other.reset();
      });
    }
    fakeRequest request = printRequestFor(printBody("P", base64Of(c.decoded)));
    fakeResponse response;
    server->ServeHTTP(response, request);
    if (release.joinable()) release.join();
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(backend->printed.size(), c.status == 200 ? 1u : 0u) << c.name;
    if (c.logLine.empty()) {
      EXPECT_THAT(log.lines(), IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(log.lines(), ElementsAre(c.logLine)) << c.name;
    }
    other.reset();
    // With other gone, the print's own room must be back as well, leaving nothing in use.
    EXPECT_EQ(server->bodyBudget->used(), 0u) << c.name;
  }
}

// Memory that runs out is a failure of the helper, never the client's bad
// request; a print that fails so leaves its printer and admission free.
TEST(ApiPrintTest, OutOfMemoryIsTheHelpersFailure) {
  constexpr size_t kLargest = 1 << 20;  // larger blocks cannot be had
  // Data that needs more than kLargest but stays below the blocks that
  // come from large-block memory, which this switch does not reach.
  static_assert(3 * kLargest / 2 < kLargeBlockMin);
  // The first block fails while the body is being read, so the print is refused as PRINT_FAILED
  // before admission and the backend is never called.
  const std::string body = printBody("P", base64Of(3 * kLargest / 2));
  {
    logLines log;
    auto backend = std::make_shared<scriptedBackend>();
    auto server = testServer(backend, log.logger());
    fakeRequest request = printRequestFor(body);
    fakeResponse response;
    {
      failAllocationsOver fail(kLargest);
      server->ServeHTTP(response, request);
    }
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(response.body,
              "{\"ok\":false,\"error\":{\"code\":\"PRINT_FAILED\"}}\n");
    EXPECT_THAT(log.lines(),
                ElementsAre("print failed code=PRINT_FAILED: body: json: out "
                            "of memory"));
    EXPECT_THAT(backend->printed, IsEmpty());
  }
  {
    // The backend's own memory runs out while it prints.
    logLines log;
    auto backend = std::make_shared<scriptedBackend>();
    // The backend allocates over 2 MiB, so bad_alloc leaves Print. handlePrint catches it as an
    // exception and reports PRINT_UNKNOWN, since bytes may already have gone out.
    backend->print = [](std::string_view, std::string_view data) {
      const std::string copy(2 * kLargest + data.size(), 'x');
      return Error::make(copy.substr(0, 1));
    };
    auto server = testServer(backend, log.logger());
    // lockWait is short, so a lock left held would show up as a failed second print rather than a
    // hang.
    server->lockWait = std::chrono::milliseconds(100);
    fakeRequest request = printRequestFor(printBody("P", "aGk="));
    fakeResponse response;
    {
      failAllocationsOver fail(kLargest);
      server->ServeHTTP(response, request);
    }
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(response.body,
              "{\"ok\":false,\"error\":{\"code\":\"PRINT_UNKNOWN\"}}\n");
    EXPECT_EQ(server->jobs, 0);
    EXPECT_EQ(server->locks.size(), 0u);
    // The second print on the same server must succeed, which needs both the admission and the
    // printer lock to be back.
    backend->print = [](std::string_view, std::string_view) { return Error(); };
    fakeRequest next = printRequestFor(printBody("P", "aGk="));
    fakeResponse nextResponse;
    server->ServeHTTP(nextResponse, next);
    EXPECT_EQ(nextResponse.status, 200);
  }
  {
    // Anything other than a print answers 500.
    auto backend = std::make_shared<scriptedBackend>();
    // The listing allocates 2 MiB, so bad_alloc leaves handlePrinters and reaches ServeHTTP's
    // catch. That answers 500 with PRINT_FAILED and logs the path.
    backend->list = [](const Context&) -> Expected<std::vector<Printer>> {
      const std::string names(2 * kLargest, 'x');
      return std::vector<Printer>{{names.substr(0, 1), false}};
    };
    logLines log;
    auto server = testServer(backend, log.logger());
    fakeRequest request("GET", "/v1/printers");
    request.headers.add("Origin", kOrigin);
    fakeResponse response;
    {
      failAllocationsOver fail(kLargest);
      server->ServeHTTP(response, request);
    }
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body,
              "{\"ok\":false,\"error\":{\"code\":\"PRINT_FAILED\"}}\n");
    EXPECT_THAT(log.lines(), ElementsAre("request failed path=\"/v1/printers\" "
                                         "code=PRINT_FAILED: out of memory"));
  }
}

}  // namespace
