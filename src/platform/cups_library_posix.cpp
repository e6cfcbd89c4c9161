/*
 * Loads the CUPS client library at run time with dlopen and fills a cupsProcedures table with its
 * functions through dlsym. A missing library or any missing procedure makes the load fail with an
 * error naming it. cupsLibrary loads it on the first call, and the function-local static keeps
 * that result, success or failure, for every later call.
 */
#include "platform/cups_library_posix.h"

#include <dlfcn.h>

#include <string>

namespace {

constexpr const char* kCupsLibrary = "libcups.so.2";

// Resolves one procedure into slot; false with the error when it is missing.
template <typename Procedure>
bool resolve(void* library, const char* name, Procedure& slot, Error& error) {
  // After the first failure the rest are skipped, so the error names the first missing procedure.
  if (error) return false;
  slot = reinterpret_cast<Procedure>(dlsym(library, name));
  if (!slot) error = Error::make(std::string("no procedure ") + name);
  return bool(slot);
}

}  // namespace

Expected<cupsProcedures> loadCupsLibrary(const char* file) {
  // RTLD_NOW binds every symbol at load time; RTLD_LOCAL keeps them from serving later loads.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    return Unexpected(Error::make(std::string("load ") + file + ": " +
                                  (reason ? reason : "unknown error")));
  }
  // Value-initialized, so each slot is null until resolved.
  cupsProcedures p{};
  Error error;
// The field name itself becomes the symbol string, so each field must carry the exact name the
// library exports.
#define QUILLET_RESOLVE(name) resolve(library, #name, p.name, error)
  QUILLET_RESOLVE(httpConnect2);
  QUILLET_RESOLVE(httpClose);
  QUILLET_RESOLVE(httpAssembleURIf);
  QUILLET_RESOLVE(cupsServer);
  QUILLET_RESOLVE(ippPort);
  QUILLET_RESOLVE(cupsEncryption);
  QUILLET_RESOLVE(cupsLastError);
  QUILLET_RESOLVE(cupsDoRequest);
  QUILLET_RESOLVE(cupsGetNamedDest);
  QUILLET_RESOLVE(cupsFreeDests);
  QUILLET_RESOLVE(cupsCancelJob2);
  QUILLET_RESOLVE(cupsCreateJob);
  QUILLET_RESOLVE(cupsStartDocument);
  QUILLET_RESOLVE(cupsWriteRequestData);
  QUILLET_RESOLVE(cupsFinishDocument);
  QUILLET_RESOLVE(ippNewRequest);
  QUILLET_RESOLVE(ippAddString);
  QUILLET_RESOLVE(ippFindAttribute);
  QUILLET_RESOLVE(ippFindNextAttribute);
  QUILLET_RESOLVE(ippGetString);
  QUILLET_RESOLVE(ippDelete);
#undef QUILLET_RESOLVE
  if (error) {
    // On failure the library is closed and no table comes back; on success it stays loaded, since
    // the table's pointers point into it.
    dlclose(library);
    return Unexpected(Error::make(std::string(file) + ": " + error.message()));
  }
  return p;
}

const Expected<cupsProcedures>& cupsLibrary() {
  // C++ static initialization runs this once, even when the first calls come at the same time.
  static const Expected<cupsProcedures> loaded = loadCupsLibrary(kCupsLibrary);
  return loaded;
}
