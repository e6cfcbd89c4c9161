/*
 * Prepares the platform, then passes every argument after the program name to run.
 */
#include <string>
#include <vector>

#include "main.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  preparePlatform();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(arguments);
}
