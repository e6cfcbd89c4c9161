// Two small files of the data folder: the control token, with which a newer
// process of the program asks the serving one to quit, and the marker that
// the port-conflict notice was shown. dir is always the data folder, or
// empty when it is unknown; no operation here creates the folder. The token
// is a secret: it is never logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

inline constexpr std::string_view kTokenFileName = "control.token";
inline constexpr std::string_view kConflictMarkerName = "port-conflict.shown";
// 32 random bytes as lower-case hexadecimal text.
inline constexpr size_t kTokenBytes = 32;
inline constexpr size_t kTokenLength = 2 * kTokenBytes;
// How often and how far apart writeToken tries to move its file in place.
inline constexpr int kTokenRenameAttempts = 21;
inline constexpr std::chrono::milliseconds kTokenRenameWait{50};

// A fresh token from the cryptographic random source, or its failure.
Expected<std::string> newToken();
// Stores token as "control.token" in dir: written into a new temporary file
// ".control-*.tmp" (owner-only) that is then renamed over the old token
// file, so a reader sees the old token or the new one, never a part. On
// failure nothing is left behind and the old token file is unchanged.
Error writeToken(std::string_view dir, std::string_view token);
// The token stored in dir, white space at both ends removed, letter case
// kept. Fails with "no data folder", the file system's error, or
// "control.token is malformed" unless it is 64 hexadecimal characters.
Expected<std::string> readToken(std::string_view dir);

// Whether the port-conflict notice is to be shown now: true, writing the
// marker, when dir holds no "port-conflict.shown" (anything of that name
// counts); false when it does. Always true with an empty dir.
bool conflictNoticeDue(std::string_view dir);
// Removes the marker so the next conflict is reported again. Failures are
// ignored.
void clearConflictNotice(std::string_view dir);
