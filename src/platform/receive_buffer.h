// A larger receive buffer for a connection about to receive a large body.
// With the system's default buffer, a fast sender fills it each time the
// reader stops to work on what came, then waits to be woken for every bit
// of room the reader makes; with room for a few megabytes it keeps
// sending meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"

// Raises the receive buffer of the socket to at least bytes, where the
// system allows a buffer that large; a buffer that is already as large
// stays. On Linux a size set by the program replaces the kernel's own
// growing of the buffer and is capped by net.core.rmem_max, so below that
// cap nothing is set.
Error growReceiveBuffer(intptr_t socket, size_t bytes);
