/*
 * Table-driven tests of the API server's request gate. Each case builds a fake request from a
 * host, a path, zero or more Origin lines and a method. It serves that request once through a
 * fresh test server. It then checks the status, the JSON body, the fixed security headers, the
 * CORS headers and the single log line a refusal writes. Further tests check the preflight
 * headers, the clipping and quoting of refused values in the log, and the fields newServer derives
 * from its arguments.
 */
#include "http/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/api_fakes_test.h"

namespace {

using namespace apitest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One row of the gate table: the request's inputs, then the reply and log line expected from them;
// an empty logLine means the case expects no log output at all.
struct GateCase {
  std::string name;
  std::string host;
  std::string path;
  std::vector<std::string> origins;
  std::string method;
  int status;
  std::string body;  // empty: no body
  bool cors;         // Access-Control-Allow-Origin and Vary are set
  std::string logLine;
};

// The hello body the test server is expected to send, as one JSON line ending in a newline.
const std::string kHello =
    "{\"app\":\"morvane-quillet\",\"api\":1,\"version\":\"1.1.4\","
    "\"os\":\"windows\",\"arch\":\"386\"}\n";

// Builds the error body the gate is expected to send; for example "NOT_FOUND" gives
// {"ok":false,"error":{"code":"NOT_FOUND"}} plus a newline. The code is inserted without escaping,
// so only plain codes belong here.
std::string errorBodyOf(std::string_view code) {
  return "{\"ok\":false,\"error\":{\"code\":\"" + std::string(code) + "\"}}\n";
}

// A std::string copy of kOrigin, so that it can sit in the origins vectors and be concatenated, as
// in kOriginText + "/".
const std::string kOriginText(kOrigin);

const GateCase kGateCases[] = {
    {"hello without origin",
     "127.0.0.1:17680",
     "/v1/hello",
     {},
     "GET",
     200,
     kHello,
     false,
     ""},
    {"host in upper case",
     "LOCALHOST:17680",
     "/v1/hello",
     {},
     "GET",
     200,
     kHello,
     false,
     ""},
    {"host without port",
     "127.0.0.1",
     "/v1/hello",
     {},
     "GET",
     403,
     errorBodyOf("HOST_REFUSED"),
     false,
     "refused host=\"127.0.0.1\" path=\"/v1/hello\" code=HOST_REFUSED"},
    {"IPv6 loopback host",
     "[::1]:17680",
     "/v1/hello",
     {},
     "GET",
     403,
     errorBodyOf("HOST_REFUSED"),
     false,
     "refused host=\"[::1]:17680\" path=\"/v1/hello\" code=HOST_REFUSED"},
    {"other name, preflight of an allowed origin",
     "printer.test:17680",
     "/v1/printers",
     {kOriginText},
     "OPTIONS",
     403,
     errorBodyOf("HOST_REFUSED"),
     false,
     "refused host=\"printer.test:17680\" path=\"/v1/printers\" "
     "code=HOST_REFUSED"},
    {"control path with origin",
     "127.0.0.1:17680",
     "/v1/control/quit",
     {kOriginText},
     "OPTIONS",
     403,
     errorBodyOf("ORIGIN_REFUSED"),
     false,
     "refused control request with origin=\"https://app.example.com\" "
     "code=ORIGIN_REFUSED"},
    {"control path with GET",
     "127.0.0.1:17680",
     "/v1/control/quit",
     {},
     "GET",
     405,
     errorBodyOf("METHOD_NOT_ALLOWED"),
     false,
     ""},
    {"two origin lines",
     "127.0.0.1:17680",
     "/v1/hello",
     {kOriginText, kOriginText},
     "GET",
     403,
     errorBodyOf("ORIGIN_REFUSED"),
     false,
     "refused origin=\"https://app.example.com\" path=\"/v1/hello\" "
     "code=ORIGIN_REFUSED"},
    {"origin in other case",
     "127.0.0.1:17680",
     "/v1/hello",
     {"https://APP.example.com"},
     "GET",
     403,
     errorBodyOf("ORIGIN_REFUSED"),
     false,
     "refused origin=\"https://APP.example.com\" path=\"/v1/hello\" "
     "code=ORIGIN_REFUSED"},
    {"origin with trailing slash",
     "127.0.0.1:17680",
     "/v1/hello",
     {kOriginText + "/"},
     "GET",
     403,
     errorBodyOf("ORIGIN_REFUSED"),
     false,
     "refused origin=\"https://app.example.com/\" path=\"/v1/hello\" "
     "code=ORIGIN_REFUSED"},
    {"preflight",
     "127.0.0.1:17680",
     "/v1/printers",
     {kOriginText},
     "OPTIONS",
     204,
     "",
     true,
     ""},
    {"preflight of an unknown path",
     "127.0.0.1:17680",
     "/v1/nothing",
     {kOriginText},
     "OPTIONS",
     404,
     errorBodyOf("NOT_FOUND"),
     true,
     ""},
    {"hello from an allowed origin",
     "127.0.0.1:17680",
     "/v1/hello",
     {kOriginText},
     "GET",
     200,
     kHello,
     true,
     ""},
    {"DELETE on print",
     "127.0.0.1:17680",
     "/v1/print",
     {kOriginText},
     "DELETE",
     405,
     errorBodyOf("METHOD_NOT_ALLOWED"),
     true,
     ""},
    {"lower-case get",
     "127.0.0.1:17680",
     "/v1/hello",
     {kOriginText},
     "get",
     405,
     errorBodyOf("METHOD_NOT_ALLOWED"),
     true,
     ""},
    {"trailing slash",
     "127.0.0.1:17680",
     "/v1/hello/",
     {kOriginText},
     "GET",
     404,
     errorBodyOf("NOT_FOUND"),
     true,
     ""},
    {"HEAD without origin",
     "127.0.0.1:17680",
     "/v1/hello",
     {},
     "HEAD",
     403,
     errorBodyOf("ORIGIN_REFUSED"),
     false,
     "refused request without origin path=\"/v1/hello\" code=ORIGIN_REFUSED"},
    {"OPTIONS without origin",
     "127.0.0.1:17680",
     "/v1/hello",
     {},
     "OPTIONS",
     403,
     errorBodyOf("ORIGIN_REFUSED"),
     false,
     "refused request without origin path=\"/v1/hello\" code=ORIGIN_REFUSED"},
    {"printers without origin",
     "127.0.0.1:17680",
     "/v1/printers",
     {},
     "GET",
     403,
     errorBodyOf("ORIGIN_REFUSED"),
     false,
     "refused request without origin path=\"/v1/printers\" "
     "code=ORIGIN_REFUSED"},
};

// A new log and server for each case, so that log lines from one case cannot show up in the next.
TEST(ApiGateTest, Outcomes) {
  for (const GateCase& c : kGateCases) {
    logLines log;
    auto server =
        testServer(std::make_shared<scriptedBackend>(), log.logger(), "t");
    fakeRequest request(c.method, c.path);
    request.host_ = c.host;
    // Each entry becomes its own Origin header line, so the "two origin lines" case sends the
    // header twice.
    for (const std::string& origin : c.origins) {
      request.headers.add("Origin", origin);
    }
    fakeResponse response;
    server->ServeHTTP(response, request);

    // Exactly one send per request, on every path through the gate.
    EXPECT_EQ(response.sends, 1) << c.name;
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    // no-store and nosniff are expected on every reply, including refusals and the bodiless 204.
    EXPECT_EQ(response.headerValue("Cache-Control"), "no-store") << c.name;
    EXPECT_EQ(response.headerValue("X-Content-Type-Options"), "nosniff")
        << c.name;
    EXPECT_EQ(response.hasHeader("Access-Control-Allow-Origin"), c.cors)
        << c.name;
    if (c.cors) {
      EXPECT_EQ(response.headerValue("Access-Control-Allow-Origin"),
                kOriginText)
          << c.name;
      EXPECT_EQ(response.headerValue("Vary"), "Origin") << c.name;
    }
    // Content-Type and Content-Length go only with a body. For example, errorBodyOf("NOT_FOUND")
    // must be announced with its own byte count.
    if (c.body.empty()) {
      EXPECT_FALSE(response.hasHeader("Content-Type")) << c.name;
    } else {
      EXPECT_EQ(response.headerValue("Content-Type"),
                "application/json; charset=utf-8")
          << c.name;
      EXPECT_EQ(response.headerValue("Content-Length"),
                std::to_string(c.body.size()))
          << c.name;
    }
    // The Allow header names POST for /v1/print and /v1/control/quit, and GET for the other paths,
    // including /v1/hello requested as lower-case "get".
    if (c.status == 405) {
      EXPECT_EQ(response.headerValue("Allow"),
                c.path == "/v1/print" || c.path == "/v1/control/quit" ? "POST"
                                                                      : "GET")
          << c.name;
    }
    if (c.logLine.empty()) {
      EXPECT_THAT(log.lines(), IsEmpty()) << c.name;
    } else {
      // ElementsAre demands exactly one line, so a refusal that logs twice fails the case.
      EXPECT_THAT(log.lines(), ElementsAre(c.logLine)) << c.name;
    }
  }
}

// A preflight asking for PUT still gets 204 with the fixed method list, so the requested method is
// not echoed back. The same four headers are expected on all three paths.
TEST(ApiGateTest, PreflightHeaders) {
  auto server = testServer(std::make_shared<scriptedBackend>(), Logger());
  for (const char* path : {"/v1/hello", "/v1/printers", "/v1/print"}) {
    fakeRequest request("OPTIONS", path);
    request.headers.add("Origin", kOrigin);
    request.headers.add("Access-Control-Request-Method", "PUT");
    fakeResponse response;
    server->ServeHTTP(response, request);
    EXPECT_EQ(response.status, 204) << path;
    EXPECT_EQ(response.body, "") << path;
    EXPECT_EQ(response.headerValue("Access-Control-Allow-Methods"),
              "GET, POST, OPTIONS");
    EXPECT_EQ(response.headerValue("Access-Control-Allow-Headers"),
              "Content-Type");
    EXPECT_EQ(response.headerValue("Access-Control-Allow-Private-Network"),
              "true");
    EXPECT_EQ(response.headerValue("Access-Control-Max-Age"), "600");
  }
}

// A 200-character host is logged as its first 120 characters followed by an ellipsis, and the
// quotes in the path are escaped with backslashes inside the quoted value.
TEST(ApiGateTest, RefusedValuesAreClippedAndQuoted) {
  logLines log;
  auto server = testServer(std::make_shared<scriptedBackend>(), log.logger());
  fakeRequest request("GET", "/v1/\"x\"");
  request.host_ = std::string(200, 'h');
  fakeResponse response;
  server->ServeHTTP(response, request);
  EXPECT_THAT(log.lines(),
              ElementsAre("refused host=\"" + std::string(120, 'h') +
                          "…\" path=\"/v1/\\\"x\\\"\" code=HOST_REFUSED"));
}

TEST(ApiGateTest, ServerFields) {
  // The two identical origins must collapse into one entry, and the port must be joined to both
  // loopback names in hosts.
  auto server = newServer(17681, "2.0.0", "linux", "amd64",
                          {"https://a.test", "https://a.test"}, "tok",
                          std::make_shared<scriptedBackend>(), Logger());
  EXPECT_THAT(server->hosts, ::testing::UnorderedElementsAre(
                                 "127.0.0.1:17681", "localhost:17681"));
  EXPECT_EQ(server->origins.size(), 1u);
  EXPECT_EQ(jsonLine(server->hello),
            "{\"app\":\"morvane-quillet\",\"api\":1,\"version\":\"2.0.0\","
            "\"os\":\"linux\",\"arch\":\"amd64\"}\n");
  // The lock and list waits are fixed at 60 and 20 seconds; none of the arguments sets them.
  EXPECT_EQ(server->lockWait, std::chrono::seconds(60));
  EXPECT_EQ(server->listWait, std::chrono::seconds(20));
}

}  // namespace
