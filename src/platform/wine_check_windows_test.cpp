/*
 * Detects Wine by looking up wine_get_version among the exports of the loaded ntdll.
 */
#include <windows.h>

#include "platform/wine_check_test.h"

bool runningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
