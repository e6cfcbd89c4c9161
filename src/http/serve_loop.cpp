// runHTTP: the serving loop around the HTTP server.
#include <thread>

#include "http/http_server.h"

// The caller's context, once done, is dropped from the wait after a refused stop; keeping it would
// wake the wait at once on every round.
Error runHTTP(const Context& context,
              std::unique_ptr<loopbackListener> listener,
              std::shared_ptr<Server> server, Logger logger,
              const httpSettings& settings) {
  httpServer http(std::move(listener), server, logger, settings);
  // Ends with serving's error as its cause; never waited for by serving.
  const Context served = Context::background().withCancel();
  // The thread holds http by reference, and both ways out below join it before http goes away; the
  // value serve returns becomes served's error.
  std::thread serving([&http, served] { served.cancel(http.serve()); });

  bool watchContext = true;
  for (;;) {
    if (watchContext) {
      waitFirst({served, context, server->Quit()});
    } else {
      waitFirst({served, server->Quit()});
    }
    // Serving ended on its own: its error is the result and no shutdown runs.
    if (served.done()) {
      serving.join();
      return served.err();
    }
    if (server->Quit().done()) {
      std::this_thread::sleep_for(settings.quitPause);
      break;
    }
    // Only the caller's context can have woken the wait here.
    logger.Printf("stopping: {}", context.err());
    // True lets the stop go ahead; false keeps serving, and from then on only serving's end or a
    // quit ends the loop.
    if (server->drainPrints(Context::background())) break;
    logger.line(
        "stop refused: admitted printing is still active; instance retained");
    watchContext = false;
  }

  // If the shutdown within shutdownLimit fails, close follows.
  if (Error error = http.shutdown(settings.shutdownLimit)) {
    logger.Printf("shutdown: {}", error);
    http.close();
  }
  serving.join();
  logger.line("stopped");
  return Error();
}
