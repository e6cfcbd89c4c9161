#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "platform/private_folder.h"
#include "platform/win32_error.h"

namespace {

Error lastError(std::string_view name) {
  return win32Error(name, systemError(::GetLastError()));
}

// The SID text of this process's user.
Expected<std::wstring> ownSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Unexpected(lastError("OpenProcessToken"));
  }
  std::vector<unsigned char> buffer(256);
  DWORD needed = 0;
  const BOOL ok =
      ::GetTokenInformation(token, TokenUser, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &needed);
  const DWORD code = ok ? 0 : ::GetLastError();
  ::CloseHandle(token);
  if (!ok)
    return Unexpected(win32Error("GetTokenInformation", systemError(code)));
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(
          reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return Unexpected(lastError("ConvertSidToStringSid"));
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

Error makeOwnerOnly(std::string_view folder) {
  const Expected<std::wstring> sid = ownSid();
  if (!sid) return sid.error();
  // Protected ("P"): nothing inherited from the parent; one entry, full
  // access for this user, inherited by files and folders below ("OICI").
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return lastError("ConvertStringSecurityDescriptorToSecurityDescriptor");
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  Error result;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    result = lastError("GetSecurityDescriptorDacl");
  } else {
    const std::u16string wide = utf8ToUtf16(folder);
    std::wstring path(wide.begin(), wide.end());
    const DWORD code = ::SetNamedSecurityInfoW(
        path.data(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, dacl, nullptr);
    if (code != ERROR_SUCCESS) {
      result = win32Error("SetNamedSecurityInfo", systemError(code));
    }
  }
  ::LocalFree(descriptor);
  return result;
}
