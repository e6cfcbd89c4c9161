// The message box: how the program, which has no window of its own, tells
// the user something. Shown through MessageBoxW of the system's user32.dll
// (a stand-in that writes to standard error in the Linux build).
#pragma once

#include <string_view>

#include "helper/messages.h"

// Chooses the icon of a box; any value but messageError shows the
// information icon.
enum messageKind : int {
  messageInfo = 0,
  messageError = 1,
};

// MessageBoxW styles: OK button, brought to the foreground, above other
// windows, with the kind's icon.
inline constexpr unsigned kBoxStyleError = 0x50010;
inline constexpr unsigned kBoxStyleInfo = 0x50040;

// Shows text (NUL characters removed) under the program's bilingual title
// and returns when the user has closed the box. When user32.dll or
// MessageBoxW cannot be found nothing is shown and nothing is reported.
// Any thread may call it.
void messageBox(std::string_view text, messageKind kind);

// Shows the port-conflict notice when it is due (conflictNoticeDue): once
// until a serving start clears the marker in dir, every time with an empty
// dir.
void showConflictOnce(std::string_view dir);
