// A larger receive buffer for the connections of a listening socket, which
// they inherit. With the system's default buffer, a fast sender of a large
// body fills it each time the reader stops to work on what came, then
// waits to be woken for every bit of room the reader makes; with room for
// a few megabytes it keeps sending meanwhile. The room is a bound, not
// memory taken: only bytes that wait to be read use it.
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
