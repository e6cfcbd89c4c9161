/*
 * Makes the local printing backend, a spoolBackend the caller owns.
 */
#include "local_backend.h"

#include "spool.h"

std::unique_ptr<Backend> newLocalBackend() {
  return std::make_unique<spoolBackend>();
}
