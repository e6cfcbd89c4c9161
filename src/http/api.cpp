/*
 * Builds the Server and sends every request through one gate. ServeHTTP calls route, which checks
 * the Host against the server's own host:port names and then the Origin. Only after that does
 * route dispatch by path and method to hello, the printer list, print, quit or a CORS preflight.
 * Replies go out through writeJSONText, which sets the JSON type and length, and writeError, which
 * maps an error code to its status. Running out of memory anywhere under route is caught at the
 * gate and becomes one last error reply.
 */
#include "http/api.h"

#include <new>

#include "core/fold.h"
#include "core/text.h"

namespace {

// Listed on every accepted preflight, whatever known path it names, not only that path's own
// method.
constexpr std::string_view kPreflightMethods = "GET, POST, OPTIONS";
constexpr std::string_view kPreflightHeaders = "Content-Type";
// Access-Control-Max-Age is in seconds, so a browser may reuse the preflight answer for ten
// minutes.
constexpr std::string_view kPreflightMaxAge = "600";
constexpr std::string_view kJsonType = "application/json; charset=utf-8";
// Used when a code has no status of its own and when a reply's text cannot be built.
constexpr int kFallbackStatus = 500;

// The route of a known path: its one method.
std::optional<std::string_view> methodOf(std::string_view path) {
  // Each known path takes exactly one method. Quit is absent because route handles it before this
  // lookup, and a preflight for it never gets here.
  if (path == kHelloPath || path == kPrintersPath) return "GET";
  if (path == kPrintPath) return "POST";
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Server> newServer(
    int port, std::string_view version, std::string_view osName,
    std::string_view archName, const std::vector<std::string>& origins,
    std::string token, std::shared_ptr<Backend> backend, Logger logger) {
  auto server = std::make_unique<Server>();
  server->hello.Version = version;
  server->hello.OS = osName;
  server->hello.Arch = archName;
  const std::string portText = std::to_string(port);
  server->hosts = {"127.0.0.1:" + portText, "localhost:" + portText};
  server->origins.insert(origins.begin(), origins.end());
  server->token = std::move(token);
  server->backend = std::move(backend);
  server->log = std::move(logger);
  // The drain deadline is derived from a background context rather than from any request's, so it
  // does not end when a request does.
  server->drainTimer = [](Server::Duration wait) {
    return Context::background().withTimeout(wait);
  };
  return server;
}

void writeJSONText(httpResponse& response, int status,
                   const std::function<std::string()>& serialise) {
  std::string text;
  try {
    // Only running out of memory is caught. The replacement text comes from a short fixed record,
    // and the status becomes 500 whatever the caller asked for.
    text = serialise();
  } catch (const std::bad_alloc&) {
    status = kFallbackStatus;
    text = jsonLine(errorReply{false, {std::string(codes::kPrintFailed)}});
  }
  response.header().set("Content-Type", kJsonType);
  // The length is taken from the text actually sent, so it also covers the replacement text when
  // that was used.
  response.header().set("Content-Length", std::to_string(text.size()));
  response.send(status, text);
}

void writeError(httpResponse& response, std::string_view code) {
  // A code that httpStatusOf does not know is answered with 500, but the body still carries that
  // code.
  writeJSON(response, httpStatusOf(code).value_or(kFallbackStatus),
            errorReply{false, {std::string(code)}});
}

bool allowMethod(httpResponse& response, const httpRequest& request,
                 std::string_view method) {
  if (request.method() == method) return true;
  // Allow names the path's one method and is set before the 405 reply is sent, so it goes out with
  // it.
  response.header().set("Allow", method);
  writeError(response, codes::kMethodNotAllowed);
  return false;
}

void Server::ServeHTTP(httpResponse& response, httpRequest& request) {
  // Memory that runs out is the helper's failure: a print that was not
  // handed over failed, anything else gets a 500. Scope guards have given
  // back the print's admission and printer by now.
  try {
    route(response, request);
  } catch (const std::bad_alloc&) {
    try {
      log.Printf("request failed path={} code={}: out of memory",
                 quoteClipped(request.path()), codes::kPrintFailed);
      // On the print path writeError gives PRINT_FAILED its own status. Every other path gets 500
      // with the same code in the body.
      if (request.path() == kPrintPath) {
        writeError(response, codes::kPrintFailed);
      } else {
        writeJSON(response, kFallbackStatus,
                  errorReply{false, {std::string(codes::kPrintFailed)}});
      }
    } catch (const std::bad_alloc&) {
      // The connection's own guard answers when nothing was sent.
    }
  }
}

void Server::route(httpResponse& response, httpRequest& request) {
  // Set before any check, so refusals carry these headers too.
  response.header().set("Cache-Control", "no-store");
  response.header().set("X-Content-Type-Options", "nosniff");
  const std::string_view path = request.path();

  // The Host check comes first, so a refused host gets no CORS headers and its Origin is never
  // looked at.
  if (!hosts.contains(toLower(request.host()))) {
    log.Printf("refused host={} path={} code={}", quoteClipped(request.host()),
               quoteClipped(path), codes::kHostRefused);
    writeError(response, codes::kHostRefused);
    return;
  }

  const std::vector<std::string_view> origin = request.headerValues("Origin");
  // Quit is refused whenever any Origin header is present, so only a request without one reaches
  // handleQuit.
  if (path == kQuitPath) {
    if (!origin.empty()) {
      log.Printf("refused control request with origin={} code={}",
                 quoteClipped(origin.front()), codes::kOriginRefused);
      writeError(response, codes::kOriginRefused);
      return;
    }
    handleQuit(response, request);
    return;
  }

  if (!origin.empty()) {
    if (origin.size() != 1 || !origins.contains(origin.front())) {
      log.Printf("refused origin={} path={} code={}",
                 quoteClipped(origin.front()), quoteClipped(path),
                 codes::kOriginRefused);
      writeError(response, codes::kOriginRefused);
      return;
    }
    // Vary: Origin is added because the reply now depends on which origin asked.
    response.header().set("Access-Control-Allow-Origin", origin.front());
    response.header().add("Vary", "Origin");
    // An allowed preflight is answered here and never reaches the method check below.
    if (request.method() == "OPTIONS") {
      handlePreflight(response, request);
      return;
    }
  } else if (request.method() != "GET" || path != kHelloPath) {
    // Without an Origin, only GET of the hello path is served; every other request is refused
    // here.
    log.Printf("refused request without origin path={} code={}",
               quoteClipped(path), codes::kOriginRefused);
    writeError(response, codes::kOriginRefused);
    return;
  }

  const std::optional<std::string_view> method = methodOf(path);
  if (!method) {
    writeError(response, codes::kNotFound);
    return;
  }
  // A known path called with the wrong method gets a 405 with Allow before any handler runs.
  if (!allowMethod(response, request, *method)) return;
  if (path == kHelloPath) {
    writeJSON(response, 200, hello);
  } else if (path == kPrintersPath) {
    handlePrinters(response, request);
  } else {
    handlePrint(response, request);
  }
}

void Server::handlePreflight(httpResponse& response, httpRequest& request) {
  // A preflight for an unknown path gets 404, as the request itself would.
  if (!methodOf(request.path())) {
    writeError(response, codes::kNotFound);
    return;
  }
  response.header().set("Access-Control-Allow-Methods", kPreflightMethods);
  response.header().set("Access-Control-Allow-Headers", kPreflightHeaders);
  // The private-network header is sent with every accepted preflight, alongside the methods,
  // headers and max age.
  response.header().set("Access-Control-Allow-Private-Network", "true");
  response.header().set("Access-Control-Max-Age", kPreflightMaxAge);
  response.send(204, {});
}
