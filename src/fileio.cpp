/*
 * Shared markers that platform errors wrap, so callers can test them with is.
 */
#include "fileio.h"

const Error errNotExist = Error::make("file does not exist");
const Error errExist = Error::make("file already exists");
