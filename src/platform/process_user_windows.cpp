/*
 * Reads the user SID of a process as text. It opens the process token for query, reads the token's
 * TokenUser record, and converts the SID to its string form. Each failing step returns the name of
 * the failed call together with its system error.
 */
#include "platform/process_user_windows.h"

// After windows.h:
#include <sddl.h>

#include <vector>

#include "platform/win32_error.h"

Expected<std::string> processUserSid(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
    return Unexpected(
        win32Error("OpenProcessToken", systemError(::GetLastError())));
  }
  // The first read uses 128 bytes. On ERROR_INSUFFICIENT_BUFFER the buffer is resized to the
  // reported size and the read is retried once.
  std::vector<unsigned char> buffer(128);
  DWORD needed = 0;
  BOOL ok = ::GetTokenInformation(token, TokenUser, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &needed);
  if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(needed);
    ok = ::GetTokenInformation(token, TokenUser, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &needed);
  }
  // The code is captured before CloseHandle, which could change the thread's last error.
  const DWORD code = ok ? 0 : ::GetLastError();
  ::CloseHandle(token);
  if (!ok)
    return Unexpected(win32Error("GetTokenInformation", systemError(code)));
  char* text = nullptr;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!::ConvertSidToStringSidA(sid, &text)) {
    return Unexpected(
        win32Error("ConvertSidToStringSid", systemError(::GetLastError())));
  }
  // The system allocates the text; it is copied into user and only then freed.
  std::string user(text);
  ::LocalFree(text);
  return user;
}
