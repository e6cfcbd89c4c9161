// Admission and drain of print jobs, and the control endpoint.
#include "http/api.h"
#include "platform/session_end.h"

namespace {

// Compares every byte whatever the first difference, so that the time
// taken tells nothing about where the texts differ.
bool sameToken(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

}  // namespace

bool Server::admitPrint() {
  {
    std::lock_guard lock(jobsMu);
    if (draining) return false;
    ++jobs;
  }
  sessionWorkBegins();
  return true;
}

void Server::finishPrint() {
  sessionWorkEnds();
  std::lock_guard lock(jobsMu);
  --jobs;
  if (draining && jobs == 0 && drainDone) drainDone->cancel();
}

bool Server::drainPrints(const Context& context) {
  Context done = Context::background();
  {
    std::lock_guard lock(jobsMu);
    if (draining) return drainDone && drainDone->done();
    draining = true;
    drainDone = Context::background().withCancel();
    if (jobs == 0) drainDone->cancel();
    done = *drainDone;
  }
  bool waited = false;
  bool drained = false;
  {
    // Settles the drain on every way out: drained when the wait ended with
    // no job left; otherwise, a failure (to start the timer, say) too,
    // admission opens again.
    const struct settle {
      Server& server;
      const bool& waited;
      bool& drained;
      ~settle() {
        std::lock_guard lock(server.jobsMu);
        if (waited && server.jobs == 0) {
          drained = true;
          return;
        }
        server.draining = false;
        server.drainDone.reset();
      }
    } settled{*this, waited, drained};
    const Context timer = drainTimer(drainWait);
    waitFirst({done, context, timer});
    timer.cancel();
    waited = true;
  }
  return drained;
}

void Server::handleQuit(httpResponse& response, httpRequest& request) {
  if (!allowMethod(response, request, "POST")) return;
  const std::vector<std::string_view> given =
      request.headerValues(kControlHeader);
  if (token.empty() ||
      !sameToken(given.empty() ? std::string_view() : given.front(), token)) {
    log.Printf("refused control request code={}", codes::kTokenRefused);
    writeError(response, codes::kTokenRefused);
    return;
  }
  if (!drainPrints(request.context())) {
    log.line(
        "quit refused: admitted printing did not drain within the wait "
        "limit");
    writeJSON(response, kDrainBusyStatus,
              errorReply{false, {std::string(codes::kPrintDrainBusy)}});
    return;
  }
  writeJSON(response, 200, okReply{});
  log.line("quit requested through the control endpoint");
  std::call_once(quitOnce, [this] { quit.cancel(); });
}
