/*
 * Raises a socket's receive buffer only when the requested size is within the system cap in
 * /proc/sys/net/core/rmem_max. The cap is read once per process; an unreadable cap counts as 0, so
 * then nothing is ever set. A buffer already as large stays, and a failing get or set returns the
 * errno text.
 */
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fileio.h"
#include "platform/receive_buffer.h"

namespace {

constexpr size_t kLongestNumber = 32;

// The largest receive buffer a program may set, or 0 when unknown.
size_t largestReceiveBuffer() {
  const Expected<std::string> text =
      readFile("/proc/sys/net/core/rmem_max", kLongestNumber);
  if (!text) return 0;
  return static_cast<size_t>(std::strtoull(text->c_str(), nullptr, 10));
}

}  // namespace

Error growReceiveBuffer(intptr_t socket, size_t bytes) {
  static const size_t largest = largestReceiveBuffer();
  // With a cap of 212992 and a request of 4 MiB, this returns success and leaves the buffer
  // untouched.
  if (bytes > largest) return Error();
  const int fd = static_cast<int>(socket);
  int current = 0;
  socklen_t length = sizeof current;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &length) != 0) {
    return Error::make(std::string("getsockopt SO_RCVBUF: ") +
                       std::strerror(errno));
  }
  // A negative reported size is not cast; it falls through to the set.
  if (current >= 0 && static_cast<size_t>(current) >= bytes) return Error();
  const int wanted = static_cast<int>(bytes);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0) {
    return Error::make(std::string("setsockopt SO_RCVBUF: ") +
                       std::strerror(errno));
  }
  return Error();
}
