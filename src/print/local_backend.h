// The backend of the stdio mode: the local printers alone, without routing.
#pragma once

#include <memory>

#include "print/backend.h"

std::unique_ptr<Backend> newLocalBackend();
