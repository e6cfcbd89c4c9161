// The CUPS client library of the host build's spooler stand-in, loaded when
// a spooler procedure is first called rather than when the program starts:
// libcups brings some thirty libraries with it, which would cost every run
// (--version, --stdio, an idle helper) their loading time and memory.
#pragma once

#include <cups/cups.h>

#include "core/error.h"

// The procedures of libcups that the stand-in calls, resolved by name.
struct cupsProcedures {
  decltype(&::httpConnect2) httpConnect2;
  decltype(&::httpClose) httpClose;
  decltype(&::httpAssembleURIf) httpAssembleURIf;
  decltype(&::cupsServer) cupsServer;
  decltype(&::ippPort) ippPort;
  decltype(&::cupsEncryption) cupsEncryption;
  decltype(&::cupsLastError) cupsLastError;
  decltype(&::cupsDoRequest) cupsDoRequest;
  decltype(&::cupsGetNamedDest) cupsGetNamedDest;
  decltype(&::cupsFreeDests) cupsFreeDests;
  decltype(&::cupsCancelJob2) cupsCancelJob2;
  decltype(&::cupsCreateJob) cupsCreateJob;
  decltype(&::cupsStartDocument) cupsStartDocument;
  decltype(&::cupsWriteRequestData) cupsWriteRequestData;
  decltype(&::cupsFinishDocument) cupsFinishDocument;
  decltype(&::ippNewRequest) ippNewRequest;
  decltype(&::ippAddString) ippAddString;
  decltype(&::ippFindAttribute) ippFindAttribute;
  decltype(&::ippFindNextAttribute) ippFindNextAttribute;
  decltype(&::ippGetString) ippGetString;
  decltype(&::ippDelete) ippDelete;
};

// Loads the library file (a name the dynamic loader searches for, or a
// path) and resolves every procedure; the error names what is missing. The
// library stays loaded for the rest of the process. Thread-safe.
Expected<cupsProcedures> loadCupsLibrary(const char* file);

// libcups.so.2, loaded on the first call; afterwards the same outcome.
const Expected<cupsProcedures>& cupsLibrary();
