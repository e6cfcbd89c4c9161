// The context under which a print runs once it has begun.
#pragma once

#include "core/context.h"

// A context that never ends and has no deadline, so that a print runs to its
// end even when its client goes away.
inline Context withoutCancel(const Context& context) {
  return context.detached();
}
