/*
 * Checks makeOwnerOnly on Windows by reading the folder's access list back as SDDL text and
 * comparing it with an entry built from the SID in the test's own token. It also checks that a
 * file created in the folder afterwards carries that entry as an inherited one.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

#include "core/text.h"
#include "platform/private_folder.h"
#include "platform/temp_dir_test.h"
#include "platform/wine_check_test.h"

namespace {

// Copies each UTF-16 unit into a wchar_t, which is 16 bits wide on Windows.
std::wstring wide(const std::string& text) {
  const std::u16string u16 = utf8ToUtf16(text);
  return std::wstring(u16.begin(), u16.end());
}

// The folder's access list as SDDL text ("D:P(A;OICI;FA;;;S-1-…)").
std::string daclText(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  const DWORD code = ::GetNamedSecurityInfoW(
      wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
      nullptr, &dacl, nullptr, &descriptor);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_SUCCESS));
  if (code != ERROR_SUCCESS) return "";
  char* text = nullptr;
  std::string result;
  // Only the DACL is converted, so the text starts with "D:" and has no owner or group part.
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    result = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return result;
}

std::string ownSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // 256 bytes hold the TOKEN_USER header and the SID it points to.
  char buffer[256];
  DWORD needed = 0;
  EXPECT_TRUE(
      ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
  ::CloseHandle(token);
  char* text = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidA(
      reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
  // A failed conversion leaves text null, giving an empty SID and a failed comparison.
  std::string sid(text ? text : "");
  ::LocalFree(text);
  return sid;
}

// The folder grants this user alone, and nothing comes from the parent.
TEST(PrivateFolderWindowsTest, FolderGrantsOnlyThisUser) {
  if (runningUnderWine()) {
    GTEST_SKIP() << "Wine keeps its own access list on files and folders";
  }
  TempDir temp;
  const std::string folder = temp.file("Quillet");
  ASSERT_TRUE(::CreateDirectoryW(wide(folder).c_str(), nullptr));
  ASSERT_FALSE(makeOwnerOnly(folder));
  // Exactly one allowed entry, for this user only, and the P flag that blocks inheritance from the
  // parent.
  EXPECT_EQ(daclText(folder), "D:P(A;OICI;FA;;;" + ownSid() + ")");
  // A file made in it afterwards inherits only that.
  const std::string file = temp.file("Quillet\\control.token");
  HANDLE handle = ::CreateFileW(wide(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ::CloseHandle(handle);
  // ID marks the entry as inherited. The OICI flags are gone because a file passes nothing on, and
  // P is absent because only the folder is protected.
  EXPECT_EQ(daclText(file), "D:(A;ID;FA;;;" + ownSid() + ")");
}

}  // namespace
