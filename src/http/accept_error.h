// What the accept loop does after a failed accept: an error that concerns
// one connection (its client reset or abandoned it, or the process or the
// system is out of descriptors, buffers or memory just now) never ends
// serving; only a failure of the listening socket itself does.
#pragma once

#include <boost/system/error_code.hpp>

enum class acceptAction {
  kRetry,          // the pending connection is gone: accept the next one
  kPauseAndRetry,  // out of a resource: wait a little, then accept again
  kStop,           // the listener failed: serving ends with the error
};

acceptAction acceptErrorAction(const boost::system::error_code& error);
