/*
 * Shuts both directions of a socket descriptor, leaving it open.
 */
#include <sys/socket.h>

#include "platform/socket_abort.h"

void abortSocket(intptr_t handle) {
  ::shutdown(static_cast<int>(handle), SHUT_RDWR);
}
