// Where the program keeps its files: the installed executable in a per-user
// programs folder and everything else in one data folder, both below the
// user's local application-data folder. The build for Linux reads the same
// variables and writes "/" paths.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/platform.h"

inline constexpr std::string_view kLocalAppDataNotSet =
    "LOCALAPPDATA is not set";
inline constexpr std::string_view kInstallFileName = "morvane-quillet.exe";

// The local application-data folder: localAppData when it is an absolute
// path, else home joined with "AppData" and "Local", else the error
// "LOCALAPPDATA is not set". localAppData is returned unchanged.
Expected<std::string> localAppDataFrom(PathFlavour flavour,
                                       std::string_view localAppData,
                                       std::string_view home);
// The data folder (".../MORVANE/Quillet") and the installed executable
// (".../Programs/MORVANE/morvane-quillet.exe") below a local
// application-data folder.
std::string dataDirUnder(PathFlavour flavour, std::string_view localAppData);
std::string installPathUnder(PathFlavour flavour,
                             std::string_view localAppData);

// The same from the environment (LOCALAPPDATA, then USERPROFILE or the
// platform's home folder) and this platform's path rules. None of them
// creates a folder.
Expected<std::string> localAppData();
Expected<std::string> dataDir();
Expected<std::string> installPath();
