// A folder of this user alone: on a machine with several users, nobody else
// may read the control token or the log in it, whatever the parent folder
// passes on.
#pragma once

#include <string_view>

#include "core/error.h"

// Restricts the existing folder to its owner: on Linux permission 0700; on
// Windows an access list that grants this user full access and nobody
// else anything, protected from the parent's inheritance and passed on to
// the files in it (those already there included). Fails with the step's
// error; the folder is then left as it was.
Error makeOwnerOnly(std::string_view folder);
