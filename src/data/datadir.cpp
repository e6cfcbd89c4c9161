/*
 * Resolves the per-user local application-data folder and the two locations below it.
 * localAppDataFrom takes every input as an argument, so any path flavour and values can be passed
 * in. localAppData, dataDir and installPath feed it the live environment and this platform's
 * flavour. The last two only append fixed segments to its result, and they pass its error on
 * unchanged.
 */
#include "data/datadir.h"

#include "platform/paths.h"

Expected<std::string> localAppDataFrom(PathFlavour flavour,
                                       std::string_view localAppData,
                                       std::string_view home) {
  // A relative or empty LOCALAPPDATA is passed over, not rejected. With home "C:\Users\demo", the
  // result is then "C:\Users\demo\AppData\Local".
  if (!localAppData.empty() && isAbsolutePath(flavour, localAppData)) {
    return std::string(localAppData);
  }
  if (home.empty()) {
    return Unexpected(Error::make(std::string(kLocalAppDataNotSet)));
  }
  return joinPath(flavour, joinPath(flavour, home, "AppData"), "Local");
}

std::string dataDirUnder(PathFlavour flavour, std::string_view localAppData) {
  return joinPath(flavour, joinPath(flavour, localAppData, "MORVANE"),
                  "Quillet");
}

std::string installPathUnder(PathFlavour flavour,
                             std::string_view localAppData) {
  std::string path = joinPath(flavour, localAppData, "Programs");
  path = joinPath(flavour, path, "MORVANE");
  return joinPath(flavour, path, kInstallFileName);
}

Expected<std::string> localAppData() {
  return localAppDataFrom(pathFlavour(), environmentValue("LOCALAPPDATA"),
                          userHomeDirectory());
}

Expected<std::string> dataDir() {
  const Expected<std::string> base = localAppData();
  if (!base) return Unexpected(base.error());
  return dataDirUnder(pathFlavour(), *base);
}

Expected<std::string> installPath() {
  const Expected<std::string> base = localAppData();
  if (!base) return Unexpected(base.error());
  return installPathUnder(pathFlavour(), *base);
}
