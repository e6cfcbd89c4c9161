// The user that a process runs as, in the text form of a SID
// ("S-1-5-21-..."), as access lists and the owner checks compare it.
#pragma once

#include <windows.h>

#include <string>

#include "core/error.h"

// The SID text of the process's user, or the failed call's error.
Expected<std::string> processUserSid(HANDLE process);
