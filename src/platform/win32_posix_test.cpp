/*
 * Checks the host build's own behaviour: its English texts for the codes its procedures report,
 * its fixed system directory, and how it matches library and procedure names.
 */
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "platform/win32_error.h"

namespace {

TEST(Win32PosixTest, EnglishTextsOfTheStandInCodes) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {2, "The system cannot find the file specified."},
      {5, "Access is denied."},
      {122, "The data area passed to a system call is too small."},
      {1722, "The RPC server is unavailable."},
      {1801, "The printer name is invalid."},
      {1804, "The specified datatype is invalid."},
      {1906, "The state of the printer is invalid."},
      {10048, "winapi error #10048"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemMessage(c.code), c.text) << c.code;
  }
  // The host's text for 1801 fills in win32Error's format.
  EXPECT_EQ(win32Error("OpenPrinterW", systemError(1801)).message(),
            "OpenPrinterW: The printer name is invalid. (code 1801)");
}

TEST(Win32PosixTest, StandInSystemDirectory) {
  EXPECT_EQ(win32::systemDirectory(), "C:\\Windows\\System32");
  // The table's library paths are built from the directory the host's GetSystemDirectoryW returns.
  EXPECT_EQ(win32::procedures().winspool.path(),
            "C:\\Windows\\System32\\winspool.drv");
}

TEST(Win32PosixTest, StandInLibraryNamesIgnoreCase) {
  win32::Library winspool(win32::systemLoader(),
                          "C:\\Windows\\System32\\WINSPOOL.DRV");
  win32::Procedure writePrinter(winspool, "WritePrinter");
  // find returns an empty Error on success, so false means the upper-case file name loaded.
  EXPECT_FALSE(writePrinter.find());
  win32::Procedure wrongCase(winspool, "writeprinter");
  EXPECT_EQ(errnoOf(wrongCase.find()), win32::kErrorProcNotFound)
      << "procedure names are exact, as GetProcAddress takes them";
}

}  // namespace
