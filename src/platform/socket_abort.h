// Ending blocking socket calls from another thread: how the time limits of
// the HTTP server's blocking connections are enforced.
#pragma once

#include <cstdint>

// Shuts the socket down in both directions, so that a read or write blocked
// in it on another thread returns with an error at once. The socket stays
// open (its owner closes it), so the handle cannot be reused meanwhile.
void abortSocket(intptr_t handle);
