// Serves whole requests through the gate: the method, target, headers and
// body come from the input, written as an HTTP request ("GET /v1/hello",
// then "Name: value" lines, an empty line and the body). The backend is the
// program's router over a scripted spooler and the network backend with an
// in-memory connection. Checks that every request gets exactly one sound
// reply and that every log line is one line of valid UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_verdicts_test.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "http/api.h"
#include "http/api_fakes_test.h"
#include "http/request_target.h"
#include "print/netprint.h"
#include "print/spool.h"
#include "print/spool_fakes_test.h"

namespace {

using fuzzing::check;

constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The header that picks how the printers behave; the gate ignores it.
constexpr std::string_view kScriptHeader = "X-Fuzz-Script";

// How the scripted printers behave in one request.
enum class outcome { kPrints, kFailsAtOnce, kFailsPartway };

outcome outcomeOf(std::string_view script) {
  if (script == "fail") return outcome::kFailsAtOnce;
  if (script == "partway") return outcome::kFailsPartway;
  return outcome::kPrints;
}

// A printer connection that takes the bytes or fails as scripted.
class memoryConnection : public netConnection {
 public:
  explicit memoryConnection(outcome script) : script_(script) {}
  Error setWriteDeadline(Clock::time_point) override { return Error(); }
  netWriteResult write(std::string_view data) override {
    if (script_ == outcome::kFailsPartway) {
      return {data.size() / 2, Error::make("connection reset"), false};
    }
    return {data.size(), Error(), false};
  }
  Error close() override { return Error(); }

 private:
  outcome script_;
};

// The spooler and the network backend, shared by every request.
struct printers {
  spooltest::ScriptedSpooler spooler;
  std::shared_ptr<netBackend> net = std::make_shared<netBackend>();
  outcome script = outcome::kPrints;

  printers() {
    spooler.printers = {"Office", "Label printer", "label Printer", "Ünïcode"};
    spooler.defaultPrinter = "Office";
    spooler.writePrinter = [this](win32::Arguments a) {
      const auto size = static_cast<win32::DWORD>(a[2]);
      const win32::DWORD taken = script == outcome::kPrints ? size : size / 2;
      *spooltest::pointer<win32::DWORD>(a[3]) = taken;
      return script == outcome::kFailsAtOnce
                 ? spooltest::fail(win32::kErrorGenFailure)
                 : spooltest::ok();
    };
    net->allow = privatePrinterAddr;
    net->dial =
        [this](const Context&, std::string_view,
               std::string_view) -> Expected<std::unique_ptr<netConnection>> {
      if (script == outcome::kFailsAtOnce) {
        return Unexpected(Error::make("connection refused"));
      }
      return std::make_unique<memoryConnection>(script);
    };
  }
};

std::string_view takeLine(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == text.npos ? text.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The request the input writes, or none when the connection code would
// refuse it with 400 before the gate sees it.
std::optional<apitest::fakeRequest> requestOf(std::string_view input) {
  const std::string_view requestLine = takeLine(input);
  const size_t space = requestLine.find(' ');
  if (space == requestLine.npos) return std::nullopt;
  const Expected<requestTarget> target =
      parseRequestTarget(requestLine.substr(space + 1));
  if (!target) return std::nullopt;
  apitest::fakeRequest request(std::string(requestLine.substr(0, space)),
                               target->path);
  while (!input.empty()) {
    const std::string_view line = takeLine(input);
    if (line.empty()) break;
    const size_t colon = std::min(line.find(':'), line.size());
    std::string_view value = line.substr(std::min(colon + 1, line.size()));
    while (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.add(line.substr(0, colon), value);
  }
  const std::vector<std::string_view> hosts = request.headers.values("Host");
  if (hosts.size() > 1) return std::nullopt;
  request.host_ = target->host.empty()
                      ? std::string(hosts.empty() ? "" : hosts.front())
                      : target->host;
  request.body = input;
  request.declared = input.size();
  return request;
}

void checkReply(const apitest::fakeRequest& request,
                const apitest::fakeResponse& response) {
  check(response.sends == 1);
  if (response.status == 204) {
    check(response.body.empty());
    check(request.method() == "OPTIONS");
  } else {
    check(json_verdicts::checkerAccepts(response.body));
    check(response.body.ends_with('\n'));
    check(response.headerValue("Content-Length") ==
          std::to_string(response.body.size()));
  }
  const std::vector<std::string_view> origin = request.headerValues("Origin");
  if (response.hasHeader("Access-Control-Allow-Origin")) {
    check(origin.size() == 1 && origin.front() == apitest::kOrigin);
  }
}

void checkLogLine(std::string_view line) {
  check(validUtf8(line));
  check(line.ends_with('\n'));
  line.remove_suffix(1);
  for (char c : line) check(static_cast<unsigned char>(c) >= ' ' && c != 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static printers* const shared = new printers;
  std::optional<apitest::fakeRequest> request =
      requestOf({reinterpret_cast<const char*>(data), size});
  if (!request) return 0;
  shared->script = outcomeOf(request->headers.get(kScriptHeader));
  shared->spooler.calls.clear();
  shared->spooler.datatypes.clear();
  shared->spooler.chunks.clear();

  Logger log = newLogger("", [](std::string_view line) {
    checkLogLine(line);
    return Error();
  });
  const std::shared_ptr<Server> server = apitest::testServer(
      std::make_shared<router>(std::make_shared<spoolBackend>(), shared->net),
      log, std::string(kToken));
  apitest::fakeResponse response;
  server->ServeHTTP(response, *request);
  checkReply(*request, response);
  return 0;
}
