/*
 * Table-driven tests of the printer name rules: each table row gives the inputs and the expected
 * result, and each TEST loops over its table so that a failing row names its own call in the
 * message. The show overloads turn name lists and printer lists into bracketed, quoted text for
 * those messages. The matching rows fix the case rules: exact match first, simple folding only, no
 * full or locale folding, and bytes that are not UTF-8 compared as bytes. The list rows fix
 * dropping, order and default marking, and the key rows fix that every spelling matchPrinter would
 * accept shares one key.
 */
#include "print/printer_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Renders names as ["a", "b"]. Before the first name, text holds only "[", so the size test puts
// ", " before every later name, and an empty list gives [].
std::string show(const Names& names) {
  std::string text = "[";
  for (const std::string& name : names) {
    if (text.size() > 1) text += ", ";
    text += "\"" + name + "\"";
  }
  return text + "]";
}

// One row: the backend's names, the requested name and the expected selection, where nullopt means
// no printer is selected.
struct MatchCase {
  Names names;
  std::string wanted;
  std::optional<std::string> match;
};

// Rows that repeat a name check two things: a duplicate exact spelling still selects, while a
// case-insensitive request against duplicates is ambiguous.
const MatchCase kMatches[] = {
    {{"Office", "office"}, "office", "office"},  // exact beats case-insensitive
    {{"Office", "office"}, "Office", "Office"},
    {{"Office", "office"}, "OFFICE", std::nullopt},  // ambiguous
    {{"Office"}, "office", "Office"},                // the backend's spelling
    {{"Office"}, "OFFICE", "Office"},
    {{"Lab", "Office"}, "oFfIcE", "Office"},
    {{"Office"}, "Office 2", std::nullopt},
    {{"Office"}, "", std::nullopt},
    {{}, "Office", std::nullopt},
    {{"", "Office"}, "", ""},  // an exact empty name is still exact
    {{"Office", "Office"}, "Office", "Office"},
    {{"Office", "Office"}, "office", std::nullopt},
    {{"ΣΟΦΟΣ"}, "σοφος", "ΣΟΦΟΣ"},
    {{"Σοφος"}, "σοφοσ", "Σοφος"},
    {{"Kelvin \u212A"}, "kelvin k", "Kelvin \u212A"},
    {{"Straße"}, "STRASSE", std::nullopt},  // no full folding
    {{"İzmir"}, "izmir", std::nullopt},     // no Turkish rules
    {{"Izmir"}, "ızmir", std::nullopt},
    {{"Caf\xe9"}, "CAF\xe9", "Caf\xe9"},  // invalid byte compared as a byte
    {{"Caf\xe9"}, "CAF\xc9", std::nullopt},
};

TEST(PrinterNamesTest, MatchPrinter) {
  for (const MatchCase& c : kMatches) {
    EXPECT_EQ(matchPrinter(c.names, c.wanted), c.match)
        << "matchPrinter(" << show(c.names) << ", \"" << c.wanted << "\")";
  }
}

struct ListCase {
  Names names;
  std::string defaultName;
  std::vector<Printer> list;
};

// Each row gives the backend names, the default name and the expected list. An empty or unmatched
// default marks nothing, and a default that folds like a dropped variant marks the kept spelling,
// as "office" marks "Office".
const ListCase kLists[] = {
    {{}, "", {}},
    {{"Office", "Lab"}, "Lab", {{"Office", false}, {"Lab", true}}},
    {{"Office", "office", "OFFICE"}, "", {{"Office", false}}},
    {{"office", "Office"}, "", {{"office", false}}},  // first spelling kept
    {{"Office", "Lab", "office"},
     "",
     {{"Office", false}, {"Lab", false}}},  // order kept
    {{"", "Office", ""}, "", {{"Office", false}}},
    {{""}, "", {}},
    {{"Office", "Lab"}, "OFFICE", {{"Office", true}, {"Lab", false}}},
    {{"Office", "office"}, "office", {{"Office", true}}},
    {{"Office", "Lab"}, "", {{"Office", false}, {"Lab", false}}},
    {{"Office", "Lab"}, "Attic", {{"Office", false}, {"Lab", false}}},
    {{"ΣΟΦΟΣ", "σοφοσ"}, "", {{"ΣΟΦΟΣ", false}}},
    {{"\U00010400", "\U00010428"}, "\U00010428", {{"\U00010400", true}}},
    {{"A\xff", "a\xfe"}, "", {{"A\xff", false}, {"a\xfe", false}}},
};

// Appends " (default)" to the marked name, so a failing row shows which printer was marked.
std::string show(const std::vector<Printer>& printers) {
  Names names;
  for (const Printer& p : printers) {
    names.push_back(p.Name + (p.Default ? " (default)" : ""));
  }
  return show(names);
}

TEST(PrinterNamesTest, PrinterList) {
  for (const ListCase& c : kLists) {
    const std::vector<Printer> list = printerList(c.names, c.defaultName);
    EXPECT_EQ(list, c.list) << "printerList(" << show(c.names) << ", \""
                            << c.defaultName << "\") gave " << show(list);
  }
}

struct KeyCase {
  std::string name;
  std::string key;
};

const KeyCase kKeys[] = {
    {"tcp://10.0.0.5:9100", "tcp://10.0.0.5:9100"},
    {"tcp://[10.0.0.5]:9100", "tcp://10.0.0.5:9100"},
    {"tcp://203.0.113.7:80", "tcp://203.0.113.7:80"},  // allowed or not
    {"Office", "office"},
    {"OFFICE", "office"},
    {"office", "office"},
    {"ΣΟΦΟΣ", "σοφοσ"},
    {"σοφος", "σοφοσ"},  // final sigma folds like sigma
    {"ſpool", "spool"},  // long s selects Spool, so it shares its lock
    {"Spool", "spool"},
    {"TCP://10.0.0.5:9100", "tcp://10.0.0.5:9100"},  // a spooler name
    {"tcp://10.0.0.5:09100", "tcp://10.0.0.5:09100"},
    {"tcp://Printer:9100", "tcp://printer:9100"},
    {"", ""},
};

TEST(PrinterNamesTest, PrinterKey) {
  for (const KeyCase& c : kKeys) {
    EXPECT_EQ(printerKey(c.name), c.key) << "printerKey(\"" << c.name << "\")";
  }
}

}  // namespace
