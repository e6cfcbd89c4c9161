#include "print/printer_names.h"

#include <set>

#include "core/fold.h"
#include "print/backend.h"
#include "print/netprint.h"

std::optional<std::string> matchPrinter(const std::vector<std::string>& names,
                                        std::string_view wanted) {
  for (const std::string& name : names) {
    if (name == wanted) return name;
  }
  std::optional<std::string> match;
  for (const std::string& name : names) {
    if (!foldEqual(name, wanted)) continue;
    // Two printers that differ only in case: refuse to guess.
    if (match) return std::nullopt;
    match = name;
  }
  return match;
}

std::vector<Printer> printerList(const std::vector<std::string>& names,
                                 std::string_view defaultName) {
  std::vector<Printer> printers;
  std::set<std::string, std::less<>> seen;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!seen.insert(toLower(name)).second) continue;
    const bool isDefault = !defaultName.empty() && foldEqual(name, defaultName);
    printers.push_back(Printer{name, isDefault});
  }
  return printers;
}

std::string printerKey(std::string_view name) {
  if (const auto printer = parseNetPrinter(name)) {
    return std::string(kNetPrinterPrefix) + printer->text();
  }
  // The same folding that matchPrinter selects by, so that every spelling
  // that can select one printer shares its lock.
  return foldText(name);
}
