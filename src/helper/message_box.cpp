/*
 * Shows a bilingual box through the looked-up MessageBoxW: the UTF-8 text and the title's caption
 * become UTF-16, and the kind picks the style; showConflictOnce shows the port-conflict notice
 * only when conflictNoticeDue allows.
 */
#include "helper/message_box.h"

#include <string>

#include "core/text.h"
#include "data/files.h"
#include "platform/win32.h"

void messageBox(std::string_view text, messageKind kind) {
  win32::Procedure& messageBoxW = win32::procedures().MessageBoxW;
  // A failed lookup returns before anything is built, so nothing is shown or reported.
  if (messageBoxW.find()) return;
  std::string body(text);
  // MessageBoxW reads NUL-terminated strings, so an embedded NUL would cut the text short.
  std::erase(body, '\0');
  const std::u16string wideBody = utf8ToUtf16(body);
  const std::u16string wideCaption = utf8ToUtf16(msgTitle.caption());
  const unsigned style = kind == messageError ? kBoxStyleError : kBoxStyleInfo;
  constexpr win32::Word kNoOwner = 0;
  messageBoxW.call({kNoOwner, win32::word(wideBody.c_str()),
                    win32::word(wideCaption.c_str()),
                    static_cast<win32::Word>(style)});
}

void showConflictOnce(std::string_view dir) {
  if (conflictNoticeDue(dir)) messageBox(msgPortConflict.text(), messageError);
}
