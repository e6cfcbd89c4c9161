/*
 * Drives win32::Library, Procedure and Table through a scripted loader. It checks when loads and
 * lookups happen, what failures say and which results are kept. FakeProcedure and a scripted
 * GetSystemDirectoryW check where the system directory comes from. It also checks that the real
 * systemLoader reports unknown names, and checks the wording of win32Error and systemMessage.
 */
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32_error.h"

namespace {

using win32::Arguments;
using win32::CallResult;
using win32::Word;

// A loader whose libraries and procedures exist when the test says so.
class ScriptedLoader : public win32::Loader {
 public:
  // operator[] inserts false for a path never set, so that library fails with code 126.
  std::map<std::string, bool> libraries;         // path -> loadable
  // The address of a map value serves as the procedure address. Map nodes do not move, so the
  // address stays valid as entries are added.
  std::map<std::string, CallResult> procedures;  // name -> what it gives
  // Atomic because the concurrent test calls in from several threads.
  std::atomic<int> loads{0};
  std::atomic<int> finds{0};
  std::vector<std::string> loadedPaths;

  Expected<void*> loadLibrary(const std::string& path) override {
    ++loads;
    loadedPaths.push_back(path);
    if (!libraries[path]) return Unexpected(systemError(126));
    // The loader itself stands for the module; findProcedure ignores it.
    return static_cast<void*>(this);
  }
  Expected<void*> findProcedure(void*, const std::string& name) override {
    ++finds;
    auto it = procedures.find(name);
    if (it == procedures.end()) return Unexpected(systemError(127));
    return static_cast<void*>(&it->second);
  }
  CallResult call(void* address, Arguments arguments) override {
    CallResult result = *static_cast<CallResult*>(address);
    // Adding the argument count shows the arguments arrived: {10, 0} called with two arguments
    // gives 12.
    result.result += static_cast<uint32_t>(arguments.size());
    return result;
  }
};

TEST(Win32TableTest, FailedLoadIsReportedAndTriedAgain) {
  ScriptedLoader loader;
  win32::Library library(loader, "C:\\Sys\\winspool.drv");
  win32::Procedure procedure(library, "OpenPrinterW");
  loader.procedures["OpenPrinterW"] = CallResult{10, 0};

  const Error first = procedure.find();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.message(),
            "Failed to load C:\\Sys\\winspool.drv: " + systemMessage(126));
  // The load error keeps the system code, so errnoOf finds it.
  EXPECT_EQ(errnoOf(first), 126u);

  loader.libraries["C:\\Sys\\winspool.drv"] = true;
  EXPECT_FALSE(procedure.find()) << "a failed load is not kept";
  EXPECT_EQ(procedure.call({1, 2}).result, 12u);
  EXPECT_FALSE(procedure.find());
  // Two loads: the failed one and the one that succeeded. Later finds reuse the loaded library.
  EXPECT_EQ(loader.loads, 2) << "a loaded library stays loaded";
  EXPECT_EQ(loader.finds, 1) << "a found procedure is kept";
}

TEST(Win32TableTest, MissingProcedureIsReportedAndTriedAgain) {
  ScriptedLoader loader;
  loader.libraries["C:\\Sys\\advapi32.dll"] = true;
  win32::Library library(loader, "C:\\Sys\\advapi32.dll");
  win32::Procedure procedure(library, "RegSetValueExW");

  const Error missing = procedure.find();
  EXPECT_EQ(missing.message(),
            "Failed to find RegSetValueExW procedure in "
            "C:\\Sys\\advapi32.dll: " +
                systemMessage(127));
  EXPECT_EQ(errnoOf(missing), 127u);
  EXPECT_EQ(procedure.call({}).lastError, win32::kErrorProcNotFound)
      << "a procedure that was never found is not called";

  loader.procedures["RegSetValueExW"] = CallResult{0, 5};
  EXPECT_FALSE(procedure.find());
  EXPECT_EQ(loader.loads, 1);
  const CallResult result = procedure.call({1, 2, 3});
  // Result 0 plus three arguments gives 3; lastError 5 passes through unchanged.
  EXPECT_EQ(result.result, 3u);
  EXPECT_EQ(result.lastError, 5u);
}

TEST(Win32TableTest, ConcurrentFirstLookupsLoadOnce) {
  ScriptedLoader loader;
  loader.libraries["lib"] = true;
  loader.procedures["P"] = CallResult{1, 0};
  win32::Library library(loader, "lib");
  win32::Procedure procedure(library, "P");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Eight threads race on the first find. Each must succeed, and the library and procedure must
  // each be looked up only once.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (procedure.find()) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.finds, 1);
}

TEST(Win32TableTest, StartUpNamesLibrariesInTheSystemDirectory) {
  ScriptedLoader loader;
  loader.libraries["kernel32.dll"] = true;
  win32::Table table(loader);
  // The scripted GetSystemDirectoryW does not exist, so the directory comes
  // from SystemRoot or the constant; either way the paths are built from it.
  const std::string& dir = table.systemDirectory;
  EXPECT_FALSE(dir.empty());
  // kernel32 keeps its bare name; each other library is placed under the directory found at
  // start-up.
  EXPECT_EQ(table.kernel32.path(), "kernel32.dll");
  EXPECT_EQ(table.winspool.path(), dir + "\\winspool.drv");
  EXPECT_EQ(table.user32.path(), dir + "\\user32.dll");
  EXPECT_EQ(table.advapi32.path(), dir + "\\advapi32.dll");
  EXPECT_EQ(table.iphlpapi.path(), dir + "\\iphlpapi.dll");
  EXPECT_EQ(loader.loadedPaths, std::vector<std::string>{"kernel32.dll"})
      << "start-up loads nothing but kernel32";
}

// GetSystemDirectoryW scripted as a list of (result, text) answers.
struct SystemDirectoryScript {
  struct Answer {
    uint32_t result;
    std::u16string text;
  };
  std::vector<Answer> answers;
  std::vector<Word> sizes;

  CallResult operator()(Arguments a) {
    sizes.push_back(a[1]);
    // Calls past the end of the script fail with result 0 and lastError 1.
    if (sizes.size() > answers.size()) return CallResult{0, 1};
    const Answer& answer = answers[sizes.size() - 1];
    // Text and NUL are written only when the text is shorter than the size, as the host's
    // GetSystemDirectoryW does; otherwise only the result comes back.
    if (answer.text.size() < a[1]) {
      std::memcpy(reinterpret_cast<char16_t*>(a[0]), answer.text.c_str(),
                  (answer.text.size() + 1) * sizeof(char16_t));
    }
    return CallResult{answer.result, 0};
  }
};

// A result of 404 against size 300 brings a second call with 404, and 403 characters then fit. A
// second result of 405 gives up. A result of 0 or a failed lookup falls back to SystemRoot plus
// "\System32", with or without a trailing backslash. A SystemRoot that is not absolute falls back
// to "C:\Windows\System32".
TEST(Win32TableTest, SystemDirectorySources) {
  // 403 characters, so the first call with size 300 is answered 404, the size including the NUL.
  const std::u16string longDir = u"C:\\" + std::u16string(400, u'd');
  const std::string longDirUtf8 = "C:\\" + std::string(400, 'd');
  const struct {
    const char* name;
    bool lookupFails;
    std::vector<SystemDirectoryScript::Answer> answers;
    const char* systemRoot;
    std::string expected;
    std::vector<Word> sizes;
  } cases[] = {
      {"kernel answers",
       false,
       {{10, u"D:\\Win\\Sys"}},
       "E:\\Other",
       "D:\\Win\\Sys",
       {300}},
      {"second call with the size asked for",
       false,
       {{404, u""}, {403, longDir}},
       "",
       longDirUtf8,
       {300, 404}},
      {"size keeps growing",
       false,
       {{404, u""}, {405, u""}},
       "E:\\Root",
       "E:\\Root\\System32",
       {300, 404}},
      {"kernel fails, SystemRoot",
       false,
       {{0, u""}},
       "E:\\Root",
       "E:\\Root\\System32",
       {300}},
      {"lookup fails, SystemRoot",
       true,
       {},
       "E:\\Root\\",
       "E:\\Root\\System32",
       {}},
      {"relative SystemRoot ignored",
       false,
       {{0, u""}},
       "Windows",
       "C:\\Windows\\System32",
       {300}},
      {"rooted SystemRoot without drive ignored",
       true,
       {},
       "\\Windows",
       "C:\\Windows\\System32",
       {}},
      {"no SystemRoot", true, {}, "", "C:\\Windows\\System32", {}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh script, because sizes accumulates.
    SystemDirectoryScript script{c.answers, {}};
    win32::Procedure& procedure = win32::procedures().GetSystemDirectoryW;
    // While fake lives, procedure answers with the script. A non-empty third argument makes find
    // fail with that error, so findSystemDirectory never calls and sizes stays empty.
    win32::FakeProcedure fake(
        procedure, [&script](Arguments a) { return script(a); },
        c.lookupFails ? Error::make("not here") : Error());
    EXPECT_EQ(win32::findSystemDirectory(procedure, c.systemRoot), c.expected)
        << c.name;
    EXPECT_EQ(script.sizes, c.sizes) << c.name;
  }
}

TEST(Win32TableTest, ProcessSystemDirectoryIsAbsolute) {
  EXPECT_TRUE(win32::systemDirectory().size() > 3) << win32::systemDirectory();
  EXPECT_EQ(win32::systemDirectory()[1], ':');
}

TEST(Win32TableTest, FakesNestAndCountLookups) {
  win32::Procedure& procedure = win32::procedures().MessageBoxW;
  {
    win32::FakeProcedure outer(procedure, [](Arguments) {
      return CallResult{1, 0};
    });
    {
      // The inner fake takes over from the outer one until it is destroyed. Then the outer's
      // script and empty lookup error apply again.
      win32::FakeProcedure inner(
          procedure,
          [](Arguments) {
            return CallResult{2, 0};
          },
          Error::make("scripted"));
      EXPECT_EQ(procedure.find().message(), "scripted");
      EXPECT_EQ(procedure.call({}).result, 2u);
      EXPECT_EQ(inner.lookups(), 1);
    }
    EXPECT_FALSE(procedure.find());
    EXPECT_EQ(procedure.call({}).result, 1u);
    EXPECT_EQ(outer.lookups(), 1);
  }
}

// The real loader of this build: the system's on Windows, the stand-in on
// Linux. Both report unknown libraries and procedures the same way.
TEST(Win32TableTest, SystemLoaderReportsMissingLibraryAndProcedure) {
  // Only the prefix is checked: the text after it is the system's, and the code only has to be
  // nonzero.
  const std::string missingPath =
      win32::systemDirectory() + "\\quillet-no-such-library.dll";
  win32::Library missing(win32::systemLoader(), missingPath);
  win32::Procedure inMissing(missing, "Anything");
  const Error loadError = inMissing.find();
  EXPECT_EQ(
      loadError.message().rfind("Failed to load " + missingPath + ": ", 0), 0u)
      << loadError.message();
  EXPECT_NE(errnoOf(loadError), 0u);

  // A bare name: Windows loads it from system32, and the host matches it by file name.
  win32::Library kernel32(win32::systemLoader(), "kernel32.dll");
  win32::Procedure unknown(kernel32, "QuilletNoSuchProcedure");
  const Error findError = unknown.find();
  EXPECT_EQ(
      findError.message(),
      "Failed to find QuilletNoSuchProcedure procedure in kernel32.dll: " +
          systemMessage(win32::kErrorProcNotFound));
  EXPECT_EQ(errnoOf(findError), win32::kErrorProcNotFound);

  win32::Procedure known(kernel32, "GetSystemDirectoryW");
  EXPECT_FALSE(known.find());
}

TEST(Win32ErrorTest, NamesTheFailedCall) {
  const Error withCode = win32Error("OpenPrinterW", systemError(1801));
  EXPECT_EQ(withCode.message(),
            "OpenPrinterW: " + systemMessage(1801) + " (code 1801)");
  EXPECT_EQ(errnoOf(withCode), 1801u);
  // errnoOf looks through an outer wrap to the system error.
  EXPECT_EQ(errnoOf(wrap("outer", withCode)), 1801u);

  // Code 0 counts as no code, like an empty Error or one made without a code.
  const Error noCode = win32Error("WritePrinter", systemError(0));
  EXPECT_EQ(noCode.message(), "WritePrinter failed");
  EXPECT_EQ(errnoOf(noCode), 0u);
  EXPECT_EQ(win32Error("EndDocPrinter", Error()).message(),
            "EndDocPrinter failed");
  EXPECT_EQ(win32Error("X", Error::make("plain")).message(), "X failed");

  const Error big = win32Error("RegSetValueExW", systemError(0xC0000005u));
  // 0xC0000005 is 3221225477; a signed 32-bit print would be negative.
  EXPECT_NE(big.message().find("(code 3221225477)"), std::string::npos)
      << "the code prints unsigned: " << big.message();
}

// The wording is the system's (Wine's differs from Windows'); what holds
// everywhere is tested here, the host's own texts in win32_posix_test.cpp.
TEST(Win32ErrorTest, SystemMessages) {
  // 0x3FFFFFF1 is 1073741809. With no text on either build, the fallback prints it in decimal.
  EXPECT_EQ(systemMessage(0x3FFFFFF1u), "winapi error #1073741809");
  EXPECT_EQ(systemError(1804).message(), systemMessage(1804));
  for (uint32_t code : {2u, 122u, 1722u, 1801u, 1804u}) {
    const std::string text = systemMessage(code);
    ASSERT_FALSE(text.empty());
    // systemMessage strips trailing CR and LF on every build.
    EXPECT_NE(text.back(), '\n') << code;
    EXPECT_NE(text.back(), '\r') << code;
  }
}

}  // namespace
