/*
 * Implements InstallSystem by passing nearly every method to the platform's free function for the
 * same job. Each call uses a leading :: so that lookup does not find the member of the same name
 * and recurse. A few methods adapt the result: lookUp keeps only whether a size could be read,
 * moveReplacing and removeFile call platform functions with other names, and randomNumber builds a
 * number from four random bytes. The clocks and pause use std::chrono and std::this_thread
 * directly, and realInstallSystem hands out one shared instance.
 */
#include "helper/install_system.h"

#include <array>
#include <cstring>
#include <thread>

Expected<std::string> InstallSystem::executablePath() {
  return ::executablePath();
}

Error InstallSystem::lookUp(std::string_view path) {
  // The size itself is dropped; only whether the size query failed, and its error, reaches the
  // caller.
  const Expected<int64_t> size = ::fileSize(path);
  return size ? Error() : size.error();
}

Expected<FileIdentity> InstallSystem::fileIdentity(std::string_view path) {
  return ::fileIdentity(path);
}

Expected<ProgramRun> InstallSystem::runProgram(
    const std::string& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds limit) {
  return ::runProgram(program, arguments, limit);
}

Error InstallSystem::startDetached(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::string& folder) {
  return ::startDetached(program, arguments, folder);
}

Error InstallSystem::makeDirectories(std::string_view path) {
  return ::makeDirectories(path);
}

Expected<CopyCount> InstallSystem::copyIntoNewFile(std::string_view source,
                                                   std::string_view target) {
  return ::copyIntoNewFile(source, target);
}

Error InstallSystem::moveReplacing(std::string_view from, std::string_view to) {
  return ::renameReplacing(from, to);
}

Error InstallSystem::removeFile(std::string_view path) {
  return ::removePath(path);
}

Expected<std::vector<std::string>> InstallSystem::listFolder(
    std::string_view path) {
  return ::listFolder(path);
}

Expected<uint32_t> InstallSystem::randomNumber() {
  std::array<unsigned char, sizeof(uint32_t)> bytes{};
  // A failed draw returns its error before any number is built, so no partly random value escapes.
  if (Error error = ::randomBytes(bytes)) return Unexpected(error);
  uint32_t number = 0;
  // memcpy takes the four bytes in host byte order, so every 32-bit value, 0 included, can come
  // out.
  std::memcpy(&number, bytes.data(), sizeof number);
  return number;
}

Expected<std::chrono::system_clock::time_point> InstallSystem::modifiedTime(
    std::string_view path) {
  return fileModifiedTime(path);
}

std::chrono::system_clock::time_point InstallSystem::wallClock() {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point InstallSystem::monotonicClock() {
  return std::chrono::steady_clock::now();
}

void InstallSystem::pause(std::chrono::milliseconds span) {
  std::this_thread::sleep_for(span);
}

InstallSystem& realInstallSystem() {
  // A function-local static is built once, thread-safely, on the first call and is then shared by
  // every caller until the program exits.
  static InstallSystem system;
  return system;
}
