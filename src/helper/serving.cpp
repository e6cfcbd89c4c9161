/*
 * Runs the helper's serving path. serveMain opens the data folder and the log, holds the per-user
 * instance lock only while acquire decides whether this process serves, meets a port held by
 * another program or just exits, and maps that outcome to an exit code. serveOn then makes a fresh
 * control token, writes it to the data folder when there is one, loads the allowed origins, builds
 * the server and starts watching for the end of the session before handing the listener to
 * runHTTP.
 */
#include "helper/serving.h"

#include "data/datadir.h"
#include "data/files.h"
#include "data/origins.h"
#include "helper/instance.h"
#include "helper/instance_lock.h"
#include "helper/messages.h"
#include "http/api.h"
#include "http/http_server.h"
#include "platform/fileio.h"
#include "platform/peer_owner.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
#include "platform/session_end.h"
#include "print/replies.h"

namespace {

constexpr auto kQuitWait = std::chrono::seconds(5);
constexpr auto kFreeWait = std::chrono::seconds(1);

// Joins with commas and no spaces: {"a", "b"} gives "a,b", and an empty list gives "".
std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& item : list) {
    if (!text.empty()) text += ',';
    text += item;
  }
  return text;
}

// The watch of the end of the session, or none (the log says why).
std::unique_ptr<SessionEndWatch> watchLogOff(const Context& context,
                                             const Logger& log) {
  // A watch that cannot be had is only logged; serving goes on without it.
  Expected<std::unique_ptr<SessionEndWatch>> watch =
      watchSessionEnd(context, msgPrinting.caption());
  if (!watch) {
    log.Printf(
        "log-off and shutdown not watched (they may cut a running print): {}",
        watch.error());
    return nullptr;
  }
  return std::move(*watch);
}

// Serves on the listener with a fresh token; the exit code.
int serveOn(const Context& context, std::unique_ptr<loopbackListener> listener,
            const dataAndLog& opened, std::shared_ptr<Backend> backend) {
  const Logger& log = opened.log;
  clearConflictNotice(opened.dir);
  Expected<std::string> token = newToken();
  if (!token) {
    log.Printf("control token: {}", token.error());
    return kExitFailure;  // the listener closes with it
  }
  // With no data folder the token is kept only by the server, and nothing is logged about it.
  if (!opened.dir.empty()) {
    if (Error error = writeToken(opened.dir, *token)) {
      log.Printf(
          "control token not written (a newer helper cannot replace this "
          "one): {}",
          error);
    }
  }
  // Loaded even with an empty folder; a read error or invalid lines are logged, and serving goes
  // on with the list that was read.
  const loadedOrigins origins = loadOrigins(opened.dir);
  if (origins.error) log.Printf("origins.txt not read: {}", origins.error);
  if (origins.invalid > 0) {
    log.Printf("origins.txt: {} invalid line(s) ignored", origins.invalid);
  }
  std::shared_ptr<Server> server =
      newServer(kServePort, kVersion, kOsName, kArchName, origins.list,
                std::move(*token), std::move(backend), log);
  log.Printf("serving http://{} origins={}", kServeAddress,
             joined(origins.list));
  // Destroyed after the serving loop: a session end waits for it.
  const std::unique_ptr<SessionEndWatch> sessionEnd = watchLogOff(context, log);
  httpSettings settings;
  // Where the system names no owner of any socket (Wine), a lookup per
  // connection costs a whole table read and can only find nothing.
  settings.ownUserOnly = systemNamesOwners();
  if (!settings.ownUserOnly) {
    log.Printf(
        "connection owners not checked: the system names no owner of a "
        "socket");
  }
  // A server error is logged and gives kExitFailure; a clean return gives kExitOk.
  if (Error error =
          runHTTP(context, std::move(listener), server, log, settings)) {
    log.Printf("server error: {}", error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

// Failures are kept in the result, not returned. A failed makeDirectories leaves dir empty; a
// failed makeOwnerOnly still keeps dir. The logger is made over whatever dir ends as, empty
// included.
dataAndLog openDataAndLog(LogEcho echo) {
  dataAndLog opened;
  Expected<std::string> dir = dataDir();
  if (dir) {
    if (Error error = makeDirectories(*dir)) {
      opened.error = error;
    } else {
      opened.privacyError = makeOwnerOnly(*dir);
      opened.dir = std::move(*dir);
    }
  } else {
    opened.error = dir.error();
  }
  opened.log = newLogger(opened.dir, std::move(echo));
  return opened;
}

int serveMain(const Context& context, mode value, LogEcho echo,
              std::shared_ptr<Backend> backend, conflictHook onConflict) {
  const dataAndLog opened = openDataAndLog(std::move(echo));
  const Logger& log = opened.log;
  log.Printf("start version={} os={} arch={} pid={} mode={}", kVersion, kOsName,
             kArchName, processId(), modeName(value));
  if (opened.error) {
    log.Printf("data folder unavailable, running without token file: {}",
               opened.error);
  }
  if (opened.privacyError) {
    log.Printf("data folder not restricted to this user: {}",
               opened.privacyError);
  }
  // The block ends after acquire, so the lock is released before serving starts or the function
  // returns.
  acquireResult acquired;
  {
    // Another start at the same moment waits here, then finds this one.
    const std::unique_ptr<UserLock> lock =
        lockInstanceStep(context, opened.dir, &log);
    acquired = acquire(context, kServeAddress, kVersion, opened.dir, log,
                       kQuitWait, kFreeWait);
  }
  switch (acquired.outcome) {
    case acquireOutcome::outcomeServe:
      return serveOn(context, std::move(acquired.listener), opened,
                     std::move(backend));
    case acquireOutcome::outcomePortConflict:
      // The hook is optional and may be told an empty folder; the exit is kExitUsage either way.
      if (onConflict) onConflict(opened.dir);
      return kExitUsage;
    // Any other outcome exits with kExitOk without serving.
    default:
      return kExitOk;
  }
}
