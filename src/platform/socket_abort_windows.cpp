#include <windows.h>
#include <winsock2.h>

#include "platform/socket_abort.h"

void abortSocket(intptr_t handle) {
  const SOCKET socket = static_cast<SOCKET>(handle);
  ::shutdown(socket, SD_BOTH);
  // A shutdown alone does not end a receive that is already waiting.
  ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}
