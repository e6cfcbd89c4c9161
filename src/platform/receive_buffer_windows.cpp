/*
 * Raises a socket's receive buffer through Winsock, with no cap check. The current size is read
 * and left as it is when already at least bytes; otherwise it is set to bytes. A failing call
 * returns its Winsock error.
 */
#include <winsock2.h>

#include "platform/receive_buffer.h"
#include "platform/win32_error.h"

Error growReceiveBuffer(intptr_t socket, size_t bytes) {
  const SOCKET handle = static_cast<SOCKET>(socket);
  int current = 0;
  int length = sizeof current;
  if (::getsockopt(handle, SOL_SOCKET, SO_RCVBUF,
                   reinterpret_cast<char*>(&current), &length) != 0) {
    return win32Error("getsockopt SO_RCVBUF", systemError(::WSAGetLastError()));
  }
  if (current >= 0 && static_cast<size_t>(current) >= bytes) return Error();
  const int wanted = static_cast<int>(bytes);
  if (::setsockopt(handle, SOL_SOCKET, SO_RCVBUF,
                   reinterpret_cast<const char*>(&wanted),
                   sizeof wanted) != 0) {
    return win32Error("setsockopt SO_RCVBUF", systemError(::WSAGetLastError()));
  }
  return Error();
}
