// The bilingual texts that the program shows to the user, each in Chinese
// and in Spanish, and the ways of joining the two languages into the body
// or the title of a message box.
#pragma once

#include <string>
#include <string_view>

// A message in two languages. Either text may hold one "%s" placeholder;
// then both hold it, for the same argument.
struct textPair {
  std::string_view chinese;
  std::string_view spanish;

  // The Chinese text, a blank line, the Spanish text; "%" stays as it is.
  std::string text() const;
  // As text(), with the placeholder of each language replaced by argument.
  std::string format(std::string_view argument) const;
  // The Chinese text, " · ", the Spanish text: the title of a box.
  std::string caption() const;
};

// The catalogue.
// The title of every box, through caption().
extern const textPair msgTitle;
extern const textPair msgAlreadyRunning;
// With the text of the command-line error.
extern const textPair msgArgError;
extern const textPair msgInstallFailed;
extern const textPair msgInstalled;
extern const textPair msgPortConflict;
// The reason Windows shows while a log-off or shutdown waits for a print.
extern const textPair msgPrinting;
extern const textPair msgAutostartNotRemoved;
// With the folder that holds the installed executable.
extern const textPair msgUninstalled;
extern const textPair msgUpgradeRefused;
// With the version text.
extern const textPair msgVersion;
