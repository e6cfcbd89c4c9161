/*
 * Checks the catalogue's pairs and the three ways of joining them. A non-overlapping "%s" counter
 * compares the halves of each listed pair, and fixed strings pin down the blank-line body, the
 * dotted title and verbatim insertion of an argument.
 */
#include "helper/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The pairs checked by the placeholder test.
const textPair* const kCatalogue[] = {
    &msgTitle,
    &msgAlreadyRunning,
    &msgArgError,
    &msgInstallFailed,
    &msgInstalled,
    &msgPortConflict,
    &msgAutostartNotRemoved,
    &msgUninstalled,
    &msgUpgradeRefused,
    &msgVersion,
};

// Counts non-overlapping "%s": the search resumes two characters on, so "%s%s" counts 2.
int placeholders(std::string_view text) {
  int count = 0;
  for (size_t at = text.find("%s"); at != std::string_view::npos;
       at = text.find("%s", at + 2)) {
    ++count;
  }
  return count;
}

TEST(MessagesTest, BothLanguagesHoldTheSamePlaceholder) {
  for (const textPair* pair : kCatalogue) {
    EXPECT_FALSE(pair->chinese.empty());
    EXPECT_FALSE(pair->spanish.empty());
    // At most one per half, since fill replaces only the first.
    EXPECT_LE(placeholders(pair->chinese), 1) << pair->spanish;
    EXPECT_EQ(placeholders(pair->chinese), placeholders(pair->spanish))
        << pair->spanish;
  }
  // These three must keep their placeholder, or format would silently drop its argument.
  EXPECT_EQ(placeholders(msgArgError.spanish), 1);
  EXPECT_EQ(placeholders(msgUninstalled.spanish), 1);
  EXPECT_EQ(placeholders(msgVersion.spanish), 1);
}

TEST(MessagesTest, JoiningTheLanguages) {
  EXPECT_EQ(msgVersion.format("1.1.4"),
            "MORVANE 打印助手 1.1.4\n\nAsistente de impresión MORVANE 1.1.4");
  EXPECT_EQ(msgTitle.caption(),
            "MORVANE 打印助手 · Asistente de impresión MORVANE");
  EXPECT_EQ(msgVersion.text(),
            "MORVANE 打印助手 %s\n\nAsistente de impresión MORVANE %s")
      << "text() does not format";
  EXPECT_EQ(msgAlreadyRunning.text(),
            std::string(msgAlreadyRunning.chinese) + "\n\n" +
                std::string(msgAlreadyRunning.spanish));
  // The argument's own "%s" and "%" survive, since fill scans only the template.
  EXPECT_EQ(msgArgError.format("flag: help requested %s 100%"),
            "MORVANE 打印助手：参数不对（flag: help requested %s 100%）。\n\n"
            "Asistente de impresión MORVANE: argumento no válido (flag: help "
            "requested %s 100%).")
      << "the argument is inserted as it is";
}

TEST(MessagesTest, UninstalledNamesTheFolderInBothLanguages) {
  const std::string folder =
      "C:\\Users\\demo\\AppData\\Local\\Programs\\MORVANE";
  const std::string body = msgUninstalled.format(folder);
  // The Chinese half ends in the folder, followed directly by the blank line that separates the
  // languages.
  EXPECT_NE(body.find("\n程序文件还在：" + folder + "\n\n"), std::string::npos)
      << body;
  EXPECT_TRUE(body.ends_with("\nEl programa sigue en: " + folder)) << body;
}

}  // namespace
