/*
 * Drives serveStdio end to end with a ScriptedBackend that records list and print calls. Input is
 * fed through readFrom in seven-byte pieces so that lines arrive split across reads, and every
 * reply is gathered into a Session. Tables of cases pin the exact reply text for hello, printers
 * and print, along with the refusal codes for malformed lines, text limits and data limits, and
 * how backend errors become codes. Further tests cover reply order across many lines, the line
 * length limit, cancellation, read and write failures, and stdioText on its own.
 */
#include "stdio/stdio_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A backend that answers from a script and records what it was asked.
class ScriptedBackend : public Backend {
 public:
  // Counts calls and returns listError when one is set, otherwise the scripted printers, which
  // start empty.
  Expected<std::vector<Printer>> List(const Context&) override {
    ++lists;
    if (listError) return Unexpected(listError);
    return printers;
  }
  // Records each job, then returns printError, which is empty unless a test sets it.
  Error Print(const Context& context, std::string_view printer,
              std::string_view title, std::string_view data) override {
    printed.push_back(
        {std::string(printer), std::string(title), std::string(data)});
    // Shows whether serveStdio handed the backend the per-request deadline context.
    deadlineSet = context.deadline().has_value();
    return printError;
  }

  struct Job {
    std::string printer, title, data;
  };
  std::vector<Printer> printers;
  Error listError;
  Error printError;
  std::vector<Job> printed;
  int lists = 0;
  bool deadlineSet = false;
};

// Feeds input in small pieces, as a pipe would.
ReadFunction readFrom(std::string input, size_t piece = 7) {
  // The text and its read offset live in shared state, so copies of the returned function share
  // progress. Each call copies the least of the buffer size, piece and what is left, and returns 0
  // once the text is used up; serve treats that as the end of input.
  auto state =
      std::make_shared<std::pair<std::string, size_t>>(std::move(input), 0);
  return [state, piece](char* buffer, size_t size) -> Expected<size_t> {
    auto& [text, offset] = *state;
    const size_t n = std::min({size, piece, text.size() - offset});
    std::copy_n(text.data() + offset, n, buffer);
    offset += n;
    return n;
  };
}

struct Session {
  Error error;
  std::string output;
};

// Runs one whole session, appending every reply and never failing a write. error can therefore
// only come from reading, line length or the context.
Session serve(const std::string& input, Backend& backend,
              const Context& context = Context::background()) {
  Session session;
  session.error = serveStdio(
      context, readFrom(input),
      [&session](std::string_view text) {
        session.output += text;
        return Error();
      },
      backend);
  return session;
}

// Adds the line feed and uses a fresh backend with no printers, so a printers request lists
// nothing.
std::string reply(const std::string& line) {
  ScriptedBackend backend;
  return serve(line + "\n", backend).output;
}

// Padded base64. Each full three-byte group gives four characters, a single trailing byte gives
// two plus "==", and two trailing bytes give three plus "=". For example "A" (0x41) gives "QQ==",
// the data most cases send.
std::string base64Of(const std::string& bytes) {
  static const char* kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
    out += "=";
  }
  return out;
}

// The expected hello result, built from the build's version, OS and architecture names.
const std::string kHello = R"({"app":"morvane-quillet","api":1,"version":")" +
                           std::string(kVersion) + R"(","os":")" +
                           std::string(kOsName) + R"(","arch":")" +
                           std::string(kArchName) + R"("})";

}  // namespace

TEST(StdioServiceTest, RepliesToSingleLines) {
  // One character over kStdioMaxId, so the id is refused yet still echoed.
  const std::string id129(129, 'i');
  struct Case {
    std::string line;
    std::string want;
  };
  // Keys match without case ("ID", "OP") but op values do not. A line that does not parse as the
  // expected object is answered with an empty id. A parsed line whose id is itself refused, for
  // length or a tab, keeps that id. A trailing CR passes, a second object after the first does
  // not, and <, & and > in the id are escaped in the reply.
  const Case cases[] = {
      {R"({"id":"1","op":"hello"})",
       R"({"id":"1","ok":true,"result":)" + kHello + "}\n"},
      {R"({"ID":"7","OP":"hello"})",
       R"({"id":"7","ok":true,"result":)" + kHello + "}\n"},
      {R"({"id":"2","op":"printers"})",
       R"({"id":"2","ok":true,"result":{"printers":[]}})"
       "\n"},
      {R"({"id":"3","op":"hello","printer":"x"})",
       R"({"id":"3","ok":false,"error":{"code":"BAD_REQUEST"}})"
       "\n"},
      {R"({"id":"3","op":"hello","title":"x"})",
       R"({"id":"3","ok":false,"error":{"code":"BAD_REQUEST"}})"
       "\n"},
      {R"({"id":"3","op":"printers","data":"QQ=="})",
       R"({"id":"3","ok":false,"error":{"code":"BAD_REQUEST"}})"
       "\n"},
      {R"({"id":"3","op":"hello","printer":"","title":null})",
       R"({"id":"3","ok":true,"result":)" + kHello + "}\n"},
      {R"({"id":"4","op":"hello","extra":1})",
       R"({"id":"4","ok":false,"error":{"code":"BAD_REQUEST"}})"
       "\n"},
      {R"({"op":"hello"})",
       R"({"id":"","ok":false,"error":{"code":"BAD_REQUEST"}})"
       "\n"},
      {"", R"({"id":"","ok":false,"error":{"code":"BAD_REQUEST"}})"
           "\n"},
      {"   \t", R"({"id":"","ok":false,"error":{"code":"BAD_REQUEST"}})"
                "\n"},
      {"not json", R"({"id":"","ok":false,"error":{"code":"BAD_REQUEST"}})"
                   "\n"},
      {"[1]", R"({"id":"","ok":false,"error":{"code":"BAD_REQUEST"}})"
              "\n"},
      {R"({"id":"1","op":"hello"} {})",
       R"({"id":"1","ok":false,"error":{"code":"BAD_REQUEST"}})"
       "\n"},
      {R"({"id":"1","op":"hello"})"
       "\r",
       R"({"id":"1","ok":true,"result":)" + kHello + "}\n"},
      {R"({"id":")" + id129 + R"(","op":"hello"})",
       R"({"id":")" + id129 +
           R"(","ok":false,"error":{"code":"BAD_REQUEST"}})"
           "\n"},
      {R"({"id":"a\tb","op":"hello"})",
       R"({"id":"a\tb","ok":false,"error":{"code":"BAD_REQUEST"}})"
       "\n"},
      {R"({"id":"<&>","op":"hello"})",
       R"({"id":"\u003c\u0026\u003e","ok":true,"result":)" + kHello + "}\n"},
      {R"({"id":5,"op":"hello"})",
       R"({"id":"","ok":false,"error":{"code":"BAD_REQUEST"}})"
       "\n"},
      {R"({"id":"5","op":"status"})",
       R"({"id":"5","ok":false,"error":{"code":"UNSUPPORTED"}})"
       "\n"},
      {R"({"id":"6"})",
       R"({"id":"6","ok":false,"error":{"code":"UNSUPPORTED"}})"
       "\n"},
      {R"({"id":"6","op":"Hello"})",
       R"({"id":"6","ok":false,"error":{"code":"UNSUPPORTED"}})"
       "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.want) << c.line;
}

// Valid JSON that the parser alone would refuse still carries its id: a
// lone surrogate reads as U+FFFD, and deep nesting is read without
// recursion. Only text that is not JSON loses the id.
TEST(StdioServiceTest, UnusualValidJsonKeepsTheId) {
  const std::string badRequest7 =
      R"({"id":"7","ok":false,"error":{"code":"BAD_REQUEST"}})"
      "\n";
  const std::string badRequest =
      R"({"id":"","ok":false,"error":{"code":"BAD_REQUEST"}})"
      "\n";
  // Forty levels of valid nesting. deepInvalid puts a trailing comma inside, which makes the whole
  // line non-JSON and loses the id.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::string deepInvalid =
      std::string(40, '[') + "1," + std::string(40, ']');
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      // a title is not allowed with hello, whatever it holds
      {R"({"id":"7","op":"hello","title":"\ud800"})", badRequest7},
      {R"({"id":"7","op":"hello","x":)" + deep + "}", badRequest7},
      {R"({"id":"7","op":"hello","printer":)" + deep + "}", badRequest7},
      {R"({"id":"\uDC00","op":"hello"})",
       "{\"id\":\"\uFFFD\",\"ok\":true,\"result\":" + kHello + "}\n"},
      {R"({"id":"7","op":"hello","x":)" + deepInvalid + "}", badRequest},
      {R"({"id":"7","op":"hello","x":)" + std::string(40, '['), badRequest},
      {R"({"id":"7","op":"hello","title":"\ud800)", badRequest},
  };
  for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.want) << c.line;

  // A lone high surrogate in a print title reaches the backend as U+FFFD followed by the rest of
  // the title.
  ScriptedBackend backend;
  serve(
      R"({"id":"1","op":"print","printer":"P","title":"\uD800x","data":"QQ=="})"
      "\n",
      backend);
  ASSERT_EQ(backend.printed.size(), 1u);
  EXPECT_EQ(backend.printed[0].title, "\uFFFDx");
}

TEST(StdioServiceTest, PrintChecks) {
  const std::string ok = R"({"ok":true,"result":{"ok":true}})";
  const std::string longPrinter(257, 'p');
  struct Case {
    std::string fields;  // members after "id" and "op"
    std::string code;    // empty for success
  };
  // "QR==" fails strict decoding and "QQ" lacks its padding. CR LF inside the data is skipped, so
  // "QU\r\nJD" decodes, but data holding only CR LF decodes to nothing and is refused. Printer
  // names allow 256 characters but not 257, U+0085 is refused as a control character, and an
  // 81-character title is refused.
  const Case cases[] = {
      {R"("printer":"P","data":"QQ==")", ""},
      {R"("printer":"P","data":"QR==")", "BAD_REQUEST"},
      {R"("printer":"P","data":"QQ")", "BAD_REQUEST"},
      {R"("printer":"P","data":"")", "BAD_REQUEST"},
      {R"("printer":"P")", "BAD_REQUEST"},
      {R"("printer":"P","data":"\r\n")", "BAD_REQUEST"},
      {R"("printer":"P","data":"QU\r\nJD")", ""},
      {R"("printer":"","data":"QQ==")", "BAD_REQUEST"},
      {R"("data":"QQ==")", "BAD_REQUEST"},
      {R"("printer":")" + longPrinter + R"(","data":"QQ==")", "BAD_REQUEST"},
      {R"("printer":")" + std::string(256, 'p') + R"(","data":"QQ==")", ""},
      {R"("printer":"a\u0085b","data":"QQ==")", "BAD_REQUEST"},
      {R"("printer":"P","title":"a\tb","data":"QQ==")", "BAD_REQUEST"},
      {R"("printer":"P","title":")" + std::string(81, 't') +
           R"(","data":"QQ==")",
       "BAD_REQUEST"},
      // the printer is checked before the data
      {R"("printer":"","data":"!!")", "BAD_REQUEST"},
  };
  for (const Case& c : cases) {
    ScriptedBackend backend;
    // Success must reach the backend exactly once; any refusal must never reach it.
    const std::string line = R"({"id":"p","op":"print",)" + c.fields + "}\n";
    const std::string out = serve(line, backend).output;
    if (c.code.empty()) {
      EXPECT_EQ(out, R"({"id":"p","ok":true,"result":{"ok":true}})"
                     "\n")
          << c.fields;
      EXPECT_EQ(backend.printed.size(), 1u) << c.fields;
    } else {
      EXPECT_EQ(out,
                R"({"id":"p","ok":false,"error":{"code":")" + c.code + "\"}}\n")
          << c.fields;
      EXPECT_TRUE(backend.printed.empty()) << c.fields;
    }
  }
}

TEST(StdioServiceTest, PrintPassesNameTitleAndBytes) {
  std::string all;
  // Every byte value from 0 to 255, so the round trip shows the base64 sink passes all bytes
  // unchanged.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  ScriptedBackend backend;
  serve(
      R"({"id":"1","op":"print","printer":"tcp://192.168.1.50:9100","data":")" +
          base64Of(all) + "\"}\n" +
          R"({"id":"2","op":"print","printer":"Office","title":"Factura 日本","data":"QQ=="})"
          "\n",
      backend);
  ASSERT_EQ(backend.printed.size(), 2u);
  EXPECT_EQ(backend.printed[0].printer, "tcp://192.168.1.50:9100");
  // No title was sent, so the default title is used.
  EXPECT_EQ(backend.printed[0].title, "MORVANE");
  EXPECT_EQ(backend.printed[0].data, all);
  EXPECT_EQ(backend.printed[1].title, "Factura 日本");
  EXPECT_EQ(backend.printed[1].data, "A");
  EXPECT_TRUE(backend.deadlineSet);
}

TEST(StdioServiceTest, BackendErrorsBecomeCodes) {
  const Error boom = Error::make("boom");
  struct Case {
    const char* name;
    Error error;
    std::string code;
  };
  // A not-found error wins even when wrapped inside printUnknown. A plain error becomes
  // PRINT_FAILED, and so does a failed listing below.
  const Case cases[] = {
      {"not found", errPrinterNotFound, "PRINTER_NOT_FOUND"},
      {"unknown", printUnknown(boom), "PRINT_UNKNOWN"},
      {"failed", boom, "PRINT_FAILED"},
      {"both", printUnknown(wrap("x", errPrinterNotFound)),
       "PRINTER_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    ScriptedBackend backend;
    backend.printError = c.error;
    EXPECT_EQ(serve(R"({"id":"1","op":"print","printer":"P","data":"QQ=="})"
                    "\n",
                    backend)
                  .output,
              R"({"id":"1","ok":false,"error":{"code":")" + c.code + "\"}}\n")
        << c.name;
  }
  ScriptedBackend failing;
  failing.listError = boom;
  EXPECT_EQ(serve(R"({"id":"2","op":"printers"})"
                  "\n",
                  failing)
                .output,
            R"({"id":"2","ok":false,"error":{"code":"PRINT_FAILED"}})"
            "\n");
}

TEST(StdioServiceTest, ListIsNotSorted) {
  ScriptedBackend backend;
  // The backend's order is kept: Zeta stays before alpha.
  backend.printers = {{"Zeta", false}, {"alpha", true}};
  EXPECT_EQ(
      serve(R"({"id":"2","op":"printers"})"
            "\n",
            backend)
          .output,
      R"({"id":"2","ok":true,"result":{"printers":[{"name":"Zeta","default":false},{"name":"alpha","default":true}]}})"
      "\n");
}

TEST(StdioServiceTest, DataLimits) {
  // 2,796,204 characters decoding to 2,097,153 bytes: too large decoded.
  const std::string tooManyBytes(kStdioMaxDataText, 'A');
  // One character more than the text limit.
  const std::string tooLongText(kStdioMaxDataText + 4, 'A');
  // 2,097,152 bytes are 699,050 full groups plus two bytes, giving 2,796,200 + 4 = 2,796,204
  // characters with one "=", exactly kStdioMaxDataText.
  const std::string maxBytes = base64Of(std::string(kStdioMaxData, '\x5a'));
  ASSERT_EQ(maxBytes.size(), kStdioMaxDataText);
  struct Case {
    const char* name;
    std::string data;
    std::string code;
  };
  const Case cases[] = {
      {"decoded over the limit", tooManyBytes, "TOO_LARGE"},
      {"text over the limit", tooLongText, "TOO_LARGE"},
      {"exactly the limit", maxBytes, ""},
  };
  for (const Case& c : cases) {
    ScriptedBackend backend;
    const std::string out =
        serve(R"({"id":"1","op":"print","printer":"P","data":")" + c.data +
                  "\"}\n",
              backend)
            .output;
    const std::string want =
        c.code.empty()
            ? std::string(R"({"id":"1","ok":true,"result":{"ok":true}})"
                          "\n")
            : R"({"id":"1","ok":false,"error":{"code":")" + c.code + "\"}}\n";
    EXPECT_EQ(out, want) << c.name;
  }
}

TEST(StdioServiceTest, OrderAndEndOfInput) {
  ScriptedBackend backend;
  std::string input;
  std::string want;
  // Even lines list printers and odd lines use an unknown op, 300 lines in all, so a reordered or
  // lost reply changes the output.
  for (int i = 0; i < 300; ++i) {
    const std::string id = std::to_string(i);
    input += R"({"id":")" + id + R"(","op":")" + (i % 2 ? "x" : "printers") +
             "\"}\n";
    want += R"({"id":")" + id +
            (i % 2 ? R"(","ok":false,"error":{"code":"UNSUPPORTED"}})"
                   : R"(","ok":true,"result":{"printers":[]}})") +
            "\n";
  }
  input.pop_back();  // the last line ends without a line feed
  const Session session = serve(input, backend);
  // Input ending after an unterminated last line is not an error, and that line still gets its
  // reply.
  EXPECT_FALSE(session.error);
  EXPECT_EQ(session.output, want);
}

TEST(StdioServiceTest, LineLengthLimit) {
  ScriptedBackend backend;
  // The longest line: the reader takes it and the decoder refuses it as JSON.
  const std::string longest(kStdioMaxLine, ' ');
  // The line after the longest one is still read and answered, so the service continues after a
  // refusal.
  Session session = serve(longest + "\n" + R"({"id":"1","op":"x"})", backend);
  EXPECT_FALSE(session.error);
  EXPECT_EQ(session.output,
            R"({"id":"","ok":false,"error":{"code":"BAD_REQUEST"}})"
            "\n"
            R"({"id":"1","ok":false,"error":{"code":"UNSUPPORTED"}})"
            "\n");

  // One byte more ends the service without a reply to that line.
  session = serve(R"({"id":"0","op":"x"})"
                  "\n" +
                      longest + " \n" +
                      R"({"id":"1","op":"x"})"
                      "\n",
                  backend);
  // The overlong line ends the service with errLineTooLong. The reply to the line before it stays,
  // and the line after it is never read.
  EXPECT_TRUE(session.error.is(errLineTooLong));
  EXPECT_EQ(session.output,
            R"({"id":"0","ok":false,"error":{"code":"UNSUPPORTED"}})"
            "\n");
  // The CR counts before the line feed.
  session = serve(longest + "\r\n", backend);
  EXPECT_TRUE(session.error.is(errLineTooLong));
  // A last line without a line feed that overfills the buffer.
  session = serve(longest + " ", backend);
  EXPECT_TRUE(session.error.is(errLineTooLong));
  // Exactly kStdioMaxLine bytes with no line feed still ends cleanly, with a BAD_REQUEST reply.
  session = serve(longest, backend);
  EXPECT_FALSE(session.error);
}

TEST(StdioServiceTest, DecoderGuardsItsOwnLimit) {
  StdioRequest request;
  // One byte over the limit is TOO_LARGE here, with no line reader involved.
  EXPECT_EQ(decodeStdio(std::string(kStdioMaxLine + 1, ' '), request),
            "TOO_LARGE");
}

TEST(StdioServiceTest, CancelledContextEndsAtNextLine) {
  ScriptedBackend backend;
  const Context context = Context::background().withCancel();
  // Cancelled before serving starts. The first line is read, then the context check ends the
  // service with errCanceled before any reply is written.
  context.cancel();
  const Session session = serve(R"({"id":"1","op":"hello"})"
                                "\n",
                                backend, context);
  EXPECT_TRUE(session.error.is(errCanceled));
  EXPECT_EQ(session.output, "");
}

TEST(StdioServiceTest, WriteAndReadErrorsEndTheService) {
  ScriptedBackend backend;
  const Error broken = Error::make("broken pipe");
  // A failing write ends the service on the first reply, and the same error comes back. A failing
  // read ends it before any line is answered.
  Error error = serveStdio(
      Context::background(),
      readFrom(R"({"id":"1","op":"hello"})"
               "\n"),
      [&](std::string_view) { return broken; }, backend);
  EXPECT_TRUE(error.is(broken));
  const Error readFailure = Error::make("read failed");
  error = serveStdio(
      Context::background(),
      [&](char*, size_t) -> Expected<size_t> {
        return Unexpected(readFailure);
      },
      [](std::string_view) { return Error(); }, backend);
  EXPECT_TRUE(error.is(readFailure));
}

TEST(StdioServiceTest, StdioText) {
  struct Case {
    std::string text;
    size_t limit;
    bool ok;
  };
  // "a\x7f" and "a\xc2\x80" hold control characters and "\xff" is invalid UTF-8, while U+2028 is
  // accepted. "日本語" counts as three code points though it takes nine bytes.
  const Case cases[] = {
      {"", 5, false},      {"abcde", 5, true},         {"abcdef", 5, false},
      {"日本語", 3, true}, {"a\x7f", 5, false},        {"a\xc2\x80", 5, false},
      {"\xff", 5, false},  {"a\xe2\x80\xa8", 5, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stdioText(c.text, c.limit), c.ok) << c.text;
}
