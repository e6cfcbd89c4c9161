/*
 * Returns a spoolBackend on its own, without the router's network routing.
 */
#include "print/local_backend.h"

#include "print/spool.h"

std::unique_ptr<Backend> newLocalBackend() {
  return std::make_unique<spoolBackend>();
}
