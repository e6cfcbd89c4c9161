/*
 * Builds a security descriptor from SDDL text naming the process user's SID, takes its access list
 * and applies it to the folder as a protected DACL. The descriptor is allocated by the conversion
 * and freed before returning.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "core/text.h"
#include "platform/last_error_windows.h"
#include "platform/private_folder.h"
#include "platform/process_user_windows.h"
#include "platform/win32_error.h"

Error makeOwnerOnly(std::string_view folder) {
  const Expected<std::string> user = processUserSid(::GetCurrentProcess());
  if (!user) return user.error();
  const std::wstring sid(user->begin(), user->end());  // SID text is ASCII
  // Protected ("P"): nothing inherited from the parent; one entry, full
  // access for this user, inherited by files and folders below ("OICI").
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return lastError("ConvertStringSecurityDescriptorToSecurityDescriptor");
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  Error result;
  // dacl points into descriptor, so it is only used before the LocalFree below.
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    result = lastError("GetSecurityDescriptorDacl");
  } else {
    const std::u16string wide = utf8ToUtf16(folder);
    std::wstring path(wide.begin(), wide.end());
    // The PROTECTED flag stops entries of the parent from being inherited.
    const DWORD code = ::SetNamedSecurityInfoW(
        path.data(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, dacl, nullptr);
    // SetNamedSecurityInfoW returns its error code instead of setting the last error, so the code
    // is wrapped directly.
    if (code != ERROR_SUCCESS) {
      result = win32Error("SetNamedSecurityInfo", systemError(code));
    }
  }
  ::LocalFree(descriptor);
  return result;
}
