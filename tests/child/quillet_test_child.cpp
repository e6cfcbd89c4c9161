// A small program that the unit tests run and start as a stand-in for an
// installed copy of the helper. What it does depends on its first argument:
//   --version      prints QUILLET_CHILD_OUTPUT (default "1.1.4\n") after
//                  sleeping QUILLET_CHILD_SLEEP_MS, writes a line to standard
//                  error, and exits with QUILLET_CHILD_EXIT (default 0)
//   --background   writes its working folder and its arguments, one a line,
//                  into the file QUILLET_CHILD_RECORD (through a temporary
//                  file, so a reader never sees half of it)
//   args ...       prints each further argument as "<length>:<argument>"
//   wait-for F MS  runs until the file F exists, at most MS milliseconds
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string environment(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value ? value : otherwise;
}

int version() {
  const auto sleep = std::stoll(environment("QUILLET_CHILD_SLEEP_MS", "0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
  const std::string output = environment("QUILLET_CHILD_OUTPUT", "1.1.4\n");
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fputs("this goes to standard error\n", stderr);
  return std::stoi(environment("QUILLET_CHILD_EXIT", "0"));
}

int background(int argc, char** argv) {
  const std::string record = environment("QUILLET_CHILD_RECORD", "");
  if (record.empty()) return 3;
  const std::string temp = record + ".part";
  {
    std::ofstream out(temp, std::ios::binary);
    std::error_code error;
    out << std::filesystem::current_path(error).string() << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  std::error_code error;
  std::filesystem::rename(temp, record, error);
  return error ? 4 : 0;
}

int waitFor(const std::string& file, long long milliseconds) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(milliseconds);
  std::error_code error;
  while (!std::filesystem::exists(file, error) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "--version") return version();
  if (what == "--background") return background(argc, argv);
  if (what == "args") {
    for (int i = 2; i < argc; ++i) {
      std::printf("%zu:%s\n", std::string(argv[i]).size(), argv[i]);
    }
    return 0;
  }
  if (what == "wait-for" && argc == 4)
    return waitFor(argv[2], std::stoll(argv[3]));
  return 2;
}
