/*
 * Tests installFlow and uninstallFlow by running each one against scriptedOps, which records every
 * operation the flow asks for and can fail any one of them on request. A portScene sets up a real
 * loopback port for each case: empty, served by a real helper server, or answered by an httpPeer
 * with scripted replies. Each table case then checks the exit code, the log lines, the exact order
 * of calls and the single message shown. onStart links starting the installed copy to a helper
 * coming up on the same address. FlowConfigTest checks newFlowConfig against a temporary
 * LOCALAPPDATA.
 */
#include "helper/install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/datadir.h"
#include "data/files.h"
#include "helper/messages.h"
#include "http/api.h"
#include "http/api_fakes_test.h"
#include "http/http_peer_test.h"
#include "http/http_server.h"
#include "platform/environment_test.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/temp_dir_test.h"
#include "print/replies.h"

namespace {

using namespace std::chrono_literals;

// Written into every case's data folder and handed to every real server, so the data folder and
// the helpers this test starts hold the same token.
const std::string kInstallToken =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Only text: scriptedOps returns these paths without any file existing. The parent of kTarget is
// the folder that the uninstall message names.
const std::string kSelf = "/downloads/morvane-quillet.exe";
const std::string kTarget = "/local/Programs/MORVANE/morvane-quillet.exe";

// The operations with every call recorded and each one scriptable to fail.
class scriptedOps : public installOps {
 public:
  // One line per operation, in the order the flow calls them; Show is kept apart in shown.
  std::vector<std::string> calls;
  std::vector<std::pair<messageKind, std::string>> shown;
  // An unset Error means success; a case sets one of these so that its step fails with that text.
  Error selfError, installPathError, replaceError, setError, startError,
      removeError;
  // By default the version lookup fails, just as it would with no file at the target, so the flow
  // treats the install as fresh.
  Expected<std::string> installed = Unexpected(Error::make("no such file"));
  // false makes the running program a different file from the install target, so the flow has to
  // copy itself.
  bool sameFile = false;
  // What starting the installed copy brings up.
  std::function<void()> onStart = [] {};

  Expected<std::string> InstallPath() override {
    calls.push_back("InstallPath");
    // The call is recorded before the failure, so a failing step still appears last in calls, as
    // firstCalls(2) expects.
    if (installPathError) return Unexpected(installPathError);
    return kTarget;
  }
  Expected<std::string> InstalledVersion(std::string_view path) override {
    calls.push_back("InstalledVersion " + std::string(path));
    return installed;
  }
  Error RemoveAutostart() override {
    calls.push_back("RemoveAutostart");
    return removeError;
  }
  Error ReplaceFile(std::string_view source, std::string_view target) override {
    calls.push_back("ReplaceFile " + std::string(source) + " " +
                    std::string(target));
    return replaceError;
  }
  bool SameFile(std::string_view a, std::string_view b) override {
    calls.push_back("SameFile " + std::string(a) + " " + std::string(b));
    return sameFile;
  }
  Expected<std::string> SelfPath() override {
    calls.push_back("SelfPath");
    if (selfError) return Unexpected(selfError);
    return kSelf;
  }
  Error SetAutostart(std::string_view command) override {
    calls.push_back("SetAutostart " + std::string(command));
    return setError;
  }
  void Show(messageKind kind, std::string_view text) override {
    // Not added to calls; each test asserts that exactly one message is shown.
    shown.emplace_back(kind, std::string(text));
  }
  Error StartBackground(std::string_view path) override {
    calls.push_back("StartBackground " + std::string(path));
    // onStart runs only on success, so a failing start never brings a helper up on the port.
    if (startError) return startError;
    onStart();
    return Error();
  }
};

// A helper of this program serving on address until it quits or the test
// ends: the real server with a scripted backend.
class servingHelper {
 public:
  servingHelper(const std::string& address, std::string_view version) {
    auto listener = listenLoopback(address);
    EXPECT_TRUE(listener.has_value()) << listener.error().message();
    if (!listener) return;
    const int port = std::stoi(address.substr(address.find(':') + 1));
    // The os "windows" and arch "386" match helloBody, so a real helper and a scripted one
    // introduce themselves in the same way.
    std::shared_ptr<Server> server =
        newServer(port, version, "windows", "386", {}, kInstallToken,
                  std::make_shared<apitest::scriptedBackend>(), Logger());
    // The thread takes ownership of the listener and shares the server, and it serves until stop_
    // is cancelled or the helper quits on request.
    thread_ =
        std::thread([this, server, owned = std::move(*listener)]() mutable {
          runHTTP(stop_, std::move(owned), server, Logger());
        });
  }
  ~servingHelper() {
    // Cancel before join: joining first would wait for a server that never stops. After the join
    // the port is free for the next case.
    stop_.cancel();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Declared before thread_, so it already exists when the thread starts reading it.
  Context stop_ = Context::background().withCancel();
  std::thread thread_;
};

std::string helloBody(std::string_view version) {
  // E.g. version "1.1.3" gives a body whose version field is "1.1.3" alongside os windows and arch
  // 386.
  return R"({"app":"morvane-quillet","api":1,"version":")" +
         std::string(version) + R"(","os":"windows","arch":"386"})";
}

// A helper of the given version that answers a quit request with quit.
httpPeer::Answer scriptedHelper(std::string version, std::string quit) {
  // /v1/hello gets 200 and the hello body; every other request, the quit, gets the raw quit answer
  // unchanged.
  return [version, quit](const peerRequest& request) {
    if (request.target == "/v1/hello") {
      return peerReply{httpAnswer(200, "OK", helloBody(version))};
    }
    return peerReply{quit};
  };
}

// The flow logs this refusal as "admitted printing is still active" and does not upgrade.
const std::string kDrainBusyAnswer =
    httpAnswer(503, "Service Unavailable",
               R"({"ok":false,"error":{"code":"PRINT_DRAIN_BUSY"}})");
// Logged by the install flow as "quit refused: 403 Forbidden".
const std::string kTokenRefusedAnswer = httpAnswer(
    403, "Forbidden", R"({"ok":false,"error":{"code":"TOKEN_REFUSED"}})");

// Who holds the port when a flow looks at it.
enum class holder {
  nobody,
  helper,          // a real helper that quits when asked
  printingHelper,  // refuses to quit: its prints do not drain
  refusingHelper,  // refuses the token
  foreign,         // a web server that is not a helper
};

// The port of one case and what listens on it.
struct portScene {
  // For nobody and helper it comes from freeAddress; for the scripted holders it is the peer's own
  // address.
  std::string address;
  std::unique_ptr<servingHelper> serving;
  std::unique_ptr<httpPeer> peer;
  // The helper that the installed copy's start brings up. Members are destroyed in reverse order,
  // so it is stopped before any earlier holder.
  std::unique_ptr<servingHelper> started;

  portScene(holder who, const std::string& version) {
    switch (who) {
      case holder::nobody:
        // Nothing is started on this address, so the flow's probe finds no listener.
        address = freeAddress();
        break;
      case holder::helper:
        address = freeAddress();
        serving = std::make_unique<servingHelper>(address, version);
        break;
      case holder::printingHelper:
        peer = std::make_unique<httpPeer>(
            scriptedHelper(version, kDrainBusyAnswer));
        break;
      case holder::refusingHelper:
        peer = std::make_unique<httpPeer>(
            scriptedHelper(version, kTokenRefusedAnswer));
        break;
      case holder::foreign:
        peer = std::make_unique<httpPeer>([](const peerRequest&) {
          return peerReply{httpAnswer(404, "Not Found", "{}")};
        });
        break;
    }
    // The peer picked its own port, so the address is copied only after it exists.
    if (peer) address = peer->address();
  }

  // The installed copy's start: a helper of version comes up on the port
  // (none for an empty version).
  std::function<void()> starts(std::string version) {
    // Captures this, so the scene must outlive the ops that hold the lambda. Both loops declare
    // scene before ops, so ops is destroyed first. The new helper can listen only once the earlier
    // holder has let go of the port.
    return [this, version] {
      if (!version.empty()) {
        started = std::make_unique<servingHelper>(address, version);
      }
    };
  }
};

// The flow's own version is "1.1.4", so a running "1.1.3" counts as older and "1.2.0" as newer.
// The 5s is the quit wait. The 20ms pauses keep polling short.
flowConfig testConfig(const std::string& address, const TempDir& data,
                      apitest::logLines& log,
                      std::chrono::steady_clock::duration startWait) {
  instanceTimings timings;
  timings.listenPause = 20ms;
  timings.probePause = 20ms;
  return flowConfig{address, "1.1.4",   data.path(), log.logger(),
                    5s,      startWait, timings};
}

std::string replacing(std::string text, std::string_view from,
                      std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The target path is quoted so that a path with spaces stays one argument, followed by
// --background.
const std::string kCommand = "\"" + kTarget + "\" --background";
// The full call order of a copying install. A flow that stops at step n records only the first n
// calls, e.g. firstCalls(5) ends at the failed ReplaceFile.
const std::vector<std::string> kCopyCalls = {
    "SelfPath",
    "InstallPath",
    "SameFile " + kSelf + " " + kTarget,
    "InstalledVersion " + kTarget,
    "ReplaceFile " + kSelf + " " + kTarget,
    "SetAutostart " + kCommand,
    "StartBackground " + kTarget,
};
// Logged once both paths are known, so the two cases that fail at a path lack it.
const std::string kBegin =
    "install: version=1.1.4 from=" + kSelf + " to=" + kTarget;

std::vector<std::string> firstCalls(size_t count) {
  // count must not exceed the seven calls in kCopyCalls.
  return {kCopyCalls.begin(), kCopyCalls.begin() + count};
}

struct installCase {
  const char* name;
  holder who;
  const char* running;  // the version of the running helper
  std::function<void(scriptedOps&)> script;
  // An empty string makes the start bring nothing up, so the flow waits until startWait runs out.
  const char* startedVersion;      // of the helper the start brings up; "" none
  std::vector<std::string> lines;  // "{address}" stands for the address
  std::vector<std::string> calls;
  // Compared by its text only; the install flow formats no placeholder.
  const textPair* message;
  messageKind kind;
  int code;
};

TEST(InstallFlowTest, EveryPathOfTheFlow) {
  const auto nothing = [](scriptedOps&) {};
  // Versions are compared with the flow's own 1.1.4. An older helper is stopped, and an equal or
  // newer one is left running. A newer helper that refuses the token is never asked to quit, so no
  // refusal is logged. With a newer installed copy kept, only a helper of that version counts as
  // an answer; a 1.1.4 helper does not.
  const installCase cases[] = {
      {"own path unknown",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.selfError = Error::make("no module"); },
       "",
       {"install failed at own path: no module"},
       firstCalls(1),
       &msgInstallFailed,
       messageError,
       1},
      {"install path unknown",
       holder::nobody,
       "",
       [](scriptedOps& ops) {
         // Fails before kBegin is logged, so the failure is the only line.
         ops.installPathError = Error::make("LOCALAPPDATA is not set");
       },
       "",
       {"install failed at install path: LOCALAPPDATA is not set"},
       firstCalls(2),
       &msgInstallFailed,
       messageError,
       1},
      {"fresh install that answers",
       holder::nobody,
       "",
       nothing,
       "1.1.4",
       {kBegin, "install: copied to " + kTarget,
        "install: helper 1.1.4 answers"},
       kCopyCalls,
       &msgInstalled,
       messageInfo,
       0},
      {"fresh install that does not answer",
       holder::nobody,
       "",
       nothing,
       "",
       {kBegin, "install: copied to " + kTarget,
        "install: the installed copy did not answer within 300ms"},
       kCopyCalls,
       &msgInstalled,
       messageInfo,
       0},
      {"same version runs",
       holder::helper,
       "1.1.4",
       nothing,
       "",
       {kBegin, "install: helper 1.1.4 is already running"},
       firstCalls(2),
       &msgAlreadyRunning,
       messageInfo,
       0},
      {"newer version runs",
       holder::refusingHelper,
       "1.2.0",
       nothing,
       "",
       {kBegin, "install: helper 1.2.0 is already running"},
       firstCalls(2),
       &msgAlreadyRunning,
       messageInfo,
       0},
      {"older helper is stopped and replaced",
       holder::helper,
       "1.1.3",
       nothing,
       "1.1.4",
       {kBegin, "install: stopped helper 1.1.3",
        "install: copied to " + kTarget, "install: helper 1.1.4 answers"},
       kCopyCalls,
       &msgInstalled,
       messageInfo,
       0},
      {"older helper keeps printing",
       holder::printingHelper,
       "1.1.3",
       nothing,
       "",
       {kBegin,
        "install: upgrade refused while helper 1.1.3 retains printing: "
        "admitted printing is still active"},
       firstCalls(2),
       &msgUpgradeRefused,
       messageError,
       1},
      {"older helper cannot be stopped",
       holder::refusingHelper,
       "1.1.3",
       nothing,
       "",
       {kBegin,
        "install: could not stop helper 1.1.3: quit refused: 403 Forbidden",
        "install: copied to " + kTarget,
        "install: the installed copy did not answer within 300ms"},
       kCopyCalls,
       &msgInstalled,
       messageInfo,
       0},
      {"another program holds the port",
       holder::foreign,
       "",
       nothing,
       "",
       {kBegin,
        "install: port {address} is held by another program (hello answered "
        "404 Not Found)"},
       firstCalls(2),
       &msgPortConflict,
       messageError,
       2},
      {"the copy fails",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.replaceError = Error::make("disk full"); },
       "",
       {kBegin, "install failed at copy: disk full"},
       firstCalls(5),
       &msgInstallFailed,
       messageError,
       1},
      {"the autostart value cannot be set",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.setError = Error::make("access denied"); },
       "",
       {kBegin, "install: copied to " + kTarget,
        "install failed at autostart: access denied"},
       firstCalls(6),
       &msgInstallFailed,
       messageError,
       1},
      {"the installed copy cannot be started",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.startError = Error::make("bad format"); },
       "",
       {kBegin, "install: copied to " + kTarget,
        "install failed at start: bad format"},
       kCopyCalls,
       &msgInstallFailed,
       messageError,
       1},
      {"running from the installed copy",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.sameFile = true; },
       "1.1.4",
       {kBegin, "install: running from the installed copy",
        "install: helper 1.1.4 answers"},
       {"SelfPath", "InstallPath", "SameFile " + kSelf + " " + kTarget,
        "SetAutostart " + kCommand, "StartBackground " + kTarget},
       &msgInstalled,
       messageInfo,
       0},
      {"a newer installed copy is kept and awaited",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.installed = "1.2.0"; },
       "1.2.0",
       {kBegin, "install: keeping the newer installed copy 1.2.0",
        "install: helper 1.2.0 answers"},
       {"SelfPath", "InstallPath", "SameFile " + kSelf + " " + kTarget,
        "InstalledVersion " + kTarget, "SetAutostart " + kCommand,
        "StartBackground " + kTarget},
       &msgInstalled,
       messageInfo,
       0},
      {"a helper older than the kept copy is no answer",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.installed = "1.2.0"; },
       "1.1.4",
       {kBegin, "install: keeping the newer installed copy 1.2.0",
        "install: the installed copy did not answer within 300ms"},
       {"SelfPath", "InstallPath", "SameFile " + kSelf + " " + kTarget,
        "InstalledVersion " + kTarget, "SetAutostart " + kCommand,
        "StartBackground " + kTarget},
       &msgInstalled,
       messageInfo,
       0},
      {"an equal installed copy is replaced",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.installed = "1.1.4"; },
       "1.1.4",
       {kBegin, "install: copied to " + kTarget,
        "install: helper 1.1.4 answers"},
       kCopyCalls,
       &msgInstalled,
       messageInfo,
       0},
      {"an installed copy without a version is replaced",
       holder::nobody,
       "",
       [](scriptedOps& ops) {
         // An error from reading the installed version is treated like an equal version: the copy
         // is replaced.
         ops.installed =
             Unexpected(Error::make("unexpected --version output \"x\""));
       },
       "1.1.4",
       {kBegin, "install: copied to " + kTarget,
        "install: helper 1.1.4 answers"},
       kCopyCalls,
       &msgInstalled,
       messageInfo,
       0},
  };
  // Each case gets a fresh data folder, token, port scene and ops, so nothing carries over from
  // the case before.
  for (const installCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    // writeToken returns an Error, which is false when it succeeded.
    ASSERT_FALSE(writeToken(data.path(), kInstallToken));
    portScene scene(c.who, c.running);
    scriptedOps ops;
    // The script runs before onStart is set, so a case script cannot change how the start behaves.
    c.script(ops);
    ops.onStart = scene.starts(c.startedVersion);
    apitest::logLines log;
    // Long enough for a started helper that is to answer, short otherwise.
    const bool answers = c.lines.back().ends_with(" answers");
    // The 300ms here is the value quoted in the expected "did not answer within 300ms" lines, so
    // the two must change together.
    const auto startWait = answers ? 5s : 300ms;
    const int code =
        installFlow(Context::background(),
                    testConfig(scene.address, data, log, startWait), ops);
    EXPECT_EQ(code, c.code);
    std::vector<std::string> lines;
    for (const std::string& line : c.lines) {
      // The address is only known once the scene exists, so {address} is filled in here.
      lines.push_back(replacing(line, "{address}", scene.address));
    }
    EXPECT_EQ(log.lines(), lines);
    EXPECT_EQ(ops.calls, c.calls);
    ASSERT_EQ(ops.shown.size(), 1u);
    EXPECT_EQ(ops.shown[0].first, c.kind);
    EXPECT_EQ(ops.shown[0].second, c.message->text());
  }
}

// By the time the flow starts the installed copy, the stopped 1.1.3 helper must have released the
// port; binding it inside onStart proves that.
TEST(InstallFlowTest, AStoppedHelperHasLetGoOfThePort) {
  TempDir data;
  ASSERT_FALSE(writeToken(data.path(), kInstallToken));
  portScene scene(holder::helper, "1.1.3");
  scriptedOps ops;
  // The listener that listenLoopback returns is discarded at the end of the statement, so the port
  // is freed again at once.
  ops.onStart = [&] { EXPECT_TRUE(listenLoopback(scene.address)); };
  apitest::logLines log;
  EXPECT_EQ(installFlow(Context::background(),
                        testConfig(scene.address, data, log, 100ms), ops),
            0);
}

struct uninstallCase {
  const char* name;
  holder who;
  const char* running;
  std::function<void(scriptedOps&)> script;
  std::vector<std::string> lines;
  std::vector<std::string> calls;
  const textPair* message;
  messageKind kind;
  // Empty where the message is not msgUninstalled.
  std::string folder;  // the placeholder of msgUninstalled
  int code;
};

TEST(UninstallFlowTest, EveryPathOfTheFlow) {
  const auto nothing = [](scriptedOps&) {};
  // The folder that a successful uninstall names when InstallPath succeeds.
  const std::string installFolder = platformParentPath(kTarget);
  // RemoveAutostart comes first, and InstallPath is asked only to name the folder. SelfPath is not
  // called while the install path is known.
  const std::vector<std::string> doneCalls = {"RemoveAutostart", "InstallPath"};
  // Any helper that quits is stopped, whatever its version. A printing helper stays running, yet
  // the uninstall still succeeds. A foreign program gets no log line. Only a failure to remove the
  // autostart value ends the flow with code 1, before InstallPath is called.
  const uninstallCase cases[] = {
      {"nothing runs",
       holder::nobody,
       "",
       nothing,
       {"uninstall: done"},
       doneCalls,
       &msgUninstalled,
       messageInfo,
       installFolder,
       0},
      {"a newer helper is stopped",
       holder::helper,
       "1.2.0",
       nothing,
       {"uninstall: stopped helper 1.2.0", "uninstall: done"},
       doneCalls,
       &msgUninstalled,
       messageInfo,
       installFolder,
       0},
      {"an older helper is stopped",
       holder::helper,
       "1.0.0",
       nothing,
       {"uninstall: stopped helper 1.0.0", "uninstall: done"},
       doneCalls,
       &msgUninstalled,
       messageInfo,
       installFolder,
       0},
      {"a printing helper stays, the value goes",
       holder::printingHelper,
       "1.1.4",
       nothing,
       {"uninstall: could not stop helper 1.1.4: admitted printing is still "
        "active",
        "uninstall: done"},
       doneCalls,
       &msgUninstalled,
       messageInfo,
       installFolder,
       0},
      {"another program on the port is left alone",
       holder::foreign,
       "",
       nothing,
       {"uninstall: done"},
       doneCalls,
       &msgUninstalled,
       messageInfo,
       installFolder,
       0},
      {"the value cannot be removed",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.removeError = Error::make("access denied"); },
       {"uninstall failed at autostart: access denied"},
       {"RemoveAutostart"},
       &msgAutostartNotRemoved,
       messageError,
       "",
       1},
      {"without an install path the own folder is named",
       holder::nobody,
       "",
       [](scriptedOps& ops) { ops.installPathError = Error::make("unset"); },
       {"uninstall: done"},
       {"RemoveAutostart", "InstallPath", "SelfPath"},
       &msgUninstalled,
       messageInfo,
       platformParentPath(kSelf),
       0},
      {"without any path the folder is \".\"",
       holder::nobody,
       "",
       [](scriptedOps& ops) {
         // With both paths failing, the folder named falls back to ".".
         ops.installPathError = Error::make("unset");
         ops.selfError = Error::make("no module");
       },
       {"uninstall: done"},
       {"RemoveAutostart", "InstallPath", "SelfPath"},
       &msgUninstalled,
       messageInfo,
       ".",
       0},
  };
  for (const uninstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    ASSERT_FALSE(writeToken(data.path(), kInstallToken));
    portScene scene(c.who, c.running);
    scriptedOps ops;
    c.script(ops);
    apitest::logLines log;
    // Every case uses a start wait of 1s.
    const int code = uninstallFlow(
        Context::background(), testConfig(scene.address, data, log, 1s), ops);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_EQ(ops.calls, c.calls);
    ASSERT_EQ(ops.shown.size(), 1u);
    EXPECT_EQ(ops.shown[0].first, c.kind);
    // msgUninstalled carries the folder as its placeholder, while any other message is compared as
    // plain text.
    EXPECT_EQ(ops.shown[0].second, c.message == &msgUninstalled
                                       ? msgUninstalled.format(c.folder)
                                       : c.message->text());
    if (c.who == holder::helper) {
      // A stopped helper must have released the port, so the test can bind it again.
      EXPECT_TRUE(listenLoopback(scene.address)) << "the helper still listens";
    }
  }
}

// Points LOCALAPPDATA at a temporary folder, then checks the fixed defaults and that the data
// folder under it was created and holds a log.
TEST(FlowConfigTest, OpensTheDataFolderAndLogsTheStart) {
  TempDir local;
  ScopedEnvironment environment;
  environment.set("LOCALAPPDATA", local.path());
  const flowConfig config = newFlowConfig(mode::modeUninstall);
  EXPECT_EQ(config.address, "127.0.0.1:17680");
  EXPECT_EQ(config.version, kVersion);
  EXPECT_EQ(config.dataDir, dataDirUnder(pathFlavour(), local.path()));
  EXPECT_EQ(config.quitWait, 5s);
  // The start wait is 8s by default, while the tests above pass their own.
  EXPECT_EQ(config.startWait, 8s);
  Expected<std::string> logText =
      readFile(joinPlatformPath(config.dataDir, kLogFileName));
  ASSERT_TRUE(logText) << logText.error().message();
  const std::string start =
      "start version=" + std::string(kVersion) + " os=" + std::string(kOsName) +
      " arch=" + std::string(kArchName) +
      " pid=" + std::to_string(processId()) + " mode=uninstall\n";
  // The log may hold earlier lines, so only its last line must be the start record.
  EXPECT_TRUE(logText->ends_with(start)) << *logText;
}

TEST(FlowConfigTest, WithoutADataFolderTheFlowsRunAnyway) {
  TempDir local;
  const std::string blocker = local.file("not-a-folder");
  // A file stands where the data folder's parent should be, so the data folder cannot be made.
  ASSERT_FALSE(writeFile(blocker, "x"));
  ScopedEnvironment environment;
  environment.set("LOCALAPPDATA", blocker);
  const flowConfig config = newFlowConfig(mode::modeDefault);
  // newFlowConfig still returns a config, with an empty data folder and a logger without a file
  // path.
  EXPECT_EQ(config.dataDir, "");
  EXPECT_TRUE(config.logger.path().empty());
}

}  // namespace
