/*
 * Checks messageBox and showConflictOnce against a fake MessageBoxW that keeps each call's owner,
 * text, caption and style. The tests can then compare the exact UTF-16 arguments a box would get:
 * the joined body and title, the style per kind, NUL removal, a failed lookup, and a conflict
 * notice shown once per marker.
 */
#include "helper/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "data/files.h"
#include "platform/temp_dir_test.h"
#include "platform/win32.h"

namespace {

using win32::Arguments;
using win32::CallResult;

// MessageBoxW replaced by a fake that records every box it is asked for.
class MessageBoxTest : public ::testing::Test {
 protected:
  struct Box {
    win32::Word owner;
    std::u16string text;
    std::u16string caption;
    win32::Word style;
  };

  // The fake's lambda turns the four argument words back into strings and records them as one Box.
  MessageBoxTest()
      : fake_(win32::procedures().MessageBoxW, [this](Arguments a) {
          EXPECT_EQ(a.size(), 4u);
          // a[1] and a[2] point into messageBox's UTF-16 buffers, which live only during the call,
          // so they are copied here.
          boxes_.push_back(Box{a[0], reinterpret_cast<const char16_t*>(a[1]),
                               reinterpret_cast<const char16_t*>(a[2]), a[3]});
          return CallResult{1, 0};
        }) {}

  // Declared before fake_, so it is built before the fake can write into it and destroyed after
  // the fake.
  std::vector<Box> boxes_;
  win32::FakeProcedure fake_;
};

TEST_F(MessageBoxTest, BodyCaptionAndStyle) {
  messageBox(msgVersion.format("1.1.4"), messageInfo);
  messageBox(msgInstallFailed.text(), messageError);
  // 7 is no named kind, so it falls to the information style.
  messageBox("x", static_cast<messageKind>(7));
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[0].owner, 0u);
  EXPECT_EQ(boxes_[0].text,
            u"MORVANE 打印助手 1.1.4\n\nAsistente de impresión MORVANE 1.1.4");
  EXPECT_EQ(boxes_[0].caption,
            u"MORVANE 打印助手 · Asistente de impresión MORVANE");
  EXPECT_EQ(boxes_[0].style, 0x50040u);
  EXPECT_EQ(boxes_[1].style, 0x50010u);
  EXPECT_EQ(boxes_[1].caption, boxes_[0].caption);
  EXPECT_EQ(boxes_[2].style, 0x50040u) << "any other kind is information";
}

TEST_F(MessageBoxTest, NulCharactersAreRemoved) {
  // Nine bytes, five of them NUL; only "abc" may reach the box.
  messageBox(std::string("\0a\0b\0\0c\0", 9), messageInfo);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"abc");
}

TEST_F(MessageBoxTest, NothingWithoutMessageBoxW) {
  // Made after fake_ and given a lookup error, this fake makes the lookup fail; messageBox must
  // look up once and never call.
  win32::FakeProcedure missing(
      win32::procedures().MessageBoxW,
      [](Arguments) {
        ADD_FAILURE() << "called although the lookup failed";
        return CallResult{0, 0};
      },
      Error::make("Failed to load C:\\Windows\\System32\\user32.dll"));
  messageBox("lost", messageError);
  EXPECT_EQ(missing.lookups(), 1);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MessageBoxTest, ConflictNoticeOncePerMarker) {
  // An empty dir has no marker to write, so both calls show the notice.
  showConflictOnce("");
  showConflictOnce("");
  ASSERT_EQ(boxes_.size(), 2u) << "without a data folder: every time";
  const std::string expected = msgPortConflict.text();
  EXPECT_EQ(boxes_[0].text, utf8ToUtf16(expected));
  EXPECT_EQ(boxes_[0].style, 0x50010u);

  // A real data folder: the first notice leaves a marker that holds back the second until
  // clearConflictNotice removes it.
  TempDir dir;
  showConflictOnce(dir.path());
  showConflictOnce(dir.path());
  EXPECT_EQ(boxes_.size(), 3u) << "once until the marker is cleared";
  clearConflictNotice(dir.path());
  showConflictOnce(dir.path());
  EXPECT_EQ(boxes_.size(), 4u);
}

}  // namespace
