// The Linux stand-in of MessageBoxW: the box's caption and text appear on
// standard error and the call returns at once, as if OK had been pressed.
#include <gtest/gtest.h>

#include "helper/message_box.h"
#include "platform/win32.h"

namespace {

TEST(StandInMessageBoxTest, WritesCaptionAndTextToStandardError) {
  ::testing::internal::CaptureStderr();
  messageBox(std::string("Hola\0 mundo\nline 2", 18), messageError);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown, msgTitle.caption() + "\nHola mundo\nline 2\n");

  const std::u16string text = u"t";
  ::testing::internal::CaptureStderr();
  const win32::CallResult result = win32::procedures().MessageBoxW.call(
      {0, win32::word(text.c_str()), 0, 0x50040});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\nt\n") << "no caption";
  EXPECT_EQ(result.result, 1u) << "IDOK";
}

}  // namespace
