// The entry of the program: the command line, the choice of the one run mode
// of the process, and the dispatch to it. The result is the exit code.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "helper/modes.h"
#include "print/backend.h"

// The printing backend of the serving modes: the spooler for printer names,
// the network backend for "tcp://" names.
std::shared_ptr<Backend> newBackend();

Expected<mode> parseMode(const std::vector<std::string>& arguments);
int run(const std::vector<std::string>& arguments);
int platformRun(const Context& context, mode value);
void printVersion();
void reportArgError(const Error& error);
