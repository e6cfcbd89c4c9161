// Threads with a chosen stack reservation, for the many connection threads
// of the HTTP server: a 32-bit process has 2 GiB of address space, and the
// default reservation of 1 MiB per thread would spend it on a thousand
// connections.
#pragma once

#include <cstddef>
#include <functional>

#include "core/error.h"

// The stack reservation of one connection thread.
size_t connectionStackSize();

// Starts fn on a new detached thread with a stack of at least stackSize
// bytes reserved, or fails saying why.
Error startThread(size_t stackSize, std::function<void()> fn);
