/*
 * Tests the spooler backend against a ScriptedSpooler fake. Listing must mark the default printer
 * by comparing names without case, and printing must resolve exactly one printer by name before
 * opening it. Most tests build a fresh ScriptedSpooler and spoolBackend, and override one scripted
 * procedure with a lambda returning fail(code) where a failure is wanted. They then check the
 * result and how often a procedure ran, through count. The last test drives SpoolerLookup
 * directly, with FakeProcedure entries on the win32 procedure table, to show that loading stops at
 * the first missing procedure and that this outcome is kept.
 */
#include "print/spool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32_error.h"
#include "print/replies.h"
#include "print/spool_fakes_test.h"

namespace {

using spooltest::fail;
using spooltest::ScriptedSpooler;
using spooltest::utf8At;
using win32::Arguments;

// Flattens the list to one "Name;" per printer, with "*" after the default, so Office then a
// default Label reads "Office;Label*;". One string comparison then checks both the order and the
// marking.
std::string listed(const std::vector<Printer>& printers) {
  std::string out;
  for (const Printer& p : printers) {
    out += p.Name + (p.Default ? "*" : "") + ";";
  }
  return out;
}

TEST(SpoolBackendTest, ListMarksTheDefault) {
  // Each case scripts the printer names and the default name, and a nonzero defaultError makes the
  // default lookup fail. The expected strings show that a failing or unknown default leaves every
  // printer unmarked, and that a name differing only in case from an earlier one is dropped,
  // keeping the first spelling.
  const struct {
    const char* name;
    std::vector<std::string> printers;
    std::optional<std::string> defaultPrinter;
    win32::DWORD defaultError;  // GetDefaultPrinterW fails with this
    std::string listed;
  } cases[] = {
      {"no printers", {}, std::nullopt, 0, ""},
      {"default marked", {"Office", "Label"}, "Label", 0, "Office;Label*;"},
      {"default compared without case",
       {"Office", "Label"},
       "OFFICE",
       0,
       "Office*;Label;"},
      {"case variants dropped",
       {"Office", "office", "Label"},
       "office",
       0,
       "Office*;Label;"},
      {"no default printer",
       {"Office", "Label"},
       std::nullopt,
       0,
       "Office;Label;"},
      {"default lookup fails",
       {"Office", "Label"},
       "Office",
       1722,
       "Office;Label;"},
      {"default not among the printers", {"Office"}, "Gone", 0, "Office;"},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    spooler.printers = c.printers;
    spooler.defaultPrinter = c.defaultPrinter;
    // Zero means no failure, so the fake's own default lookup stays in place.
    if (c.defaultError != 0) {
      spooler.getDefault = [&c](Arguments) { return fail(c.defaultError); };
    }
    spoolBackend backend;
    Expected<std::vector<Printer>> printers =
        backend.List(Context::background());
    // List succeeds in every case, even when the default lookup fails; only the marking changes.
    ASSERT_TRUE(printers) << c.name;
    EXPECT_EQ(listed(*printers), c.listed) << c.name;
  }
}

TEST(SpoolBackendTest, ListFailsWhenTheEnumerationFails) {
  ScriptedSpooler spooler;
  spooler.enumPrinters = [](Arguments) { return fail(1722); };
  spoolBackend backend;
  Expected<std::vector<Printer>> printers = backend.List(Context::background());
  ASSERT_FALSE(printers);
  EXPECT_EQ(errnoOf(printers.error()), 1722u);
  // A failed enumeration ends List before the default printer is asked for, and its code comes
  // back through errnoOf.
  EXPECT_EQ(spooler.count("GetDefaultPrinterW"), 0);
}

TEST(SpoolBackendTest, PrintSelectsThePrinterByName) {
  // An exact match wins even when case variants exist. A case-insensitive match is used only when
  // it is unique, so OFFICE against both Office and office counts as not found.
  const struct {
    const char* name;
    std::vector<std::string> printers;
    std::string wanted;
    std::string opened;  // empty: not found, nothing opened
  } cases[] = {
      {"exact", {"Office", "office"}, "office", "office"},
      {"the only case-insensitive match", {"Office"}, "OFFICE", "Office"},
      {"ambiguous", {"Office", "office"}, "OFFICE", ""},
      {"unknown", {"Office"}, "Kitchen", ""},
      {"network printer name", {"Office"}, "tcp://192.168.1.50:9100", ""},
      {"no printers", {}, "Office", ""},
  };
  for (const auto& c : cases) {
    ScriptedSpooler spooler;
    spooler.printers = c.printers;
    std::string opened;
    // The fake's own OpenPrinterW is captured by value before the member is replaced. The wrapper
    // records the name actually opened and then delegates, so the fake still opens and prints.
    spooler.openPrinter = [&, inner = spooler.openPrinter](Arguments a) {
      opened = utf8At(a[0]);
      return inner(a);
    };
    spoolBackend backend;
    const Error error =
        backend.Print(Context::background(), c.wanted, "t", "data");
    EXPECT_EQ(opened, c.opened) << c.name;
    // An empty expectation means nothing may be opened: the code must be kPrinterNotFound and
    // OpenPrinterW must never run.
    if (c.opened.empty()) {
      EXPECT_EQ(printErrorCode(error), codes::kPrinterNotFound) << c.name;
      EXPECT_EQ(spooler.count("OpenPrinterW"), 0) << c.name;
    } else {
      EXPECT_FALSE(error) << c.name << ": " << error.message();
      EXPECT_EQ(spooler.printed, "data") << c.name;
    }
  }
}

TEST(SpoolBackendTest, PrintFailsWhenTheEnumerationFails) {
  ScriptedSpooler spooler;
  spooler.printers = {"Office"};
  spooler.enumPrinters = [](Arguments) { return fail(5); };
  spoolBackend backend;
  const Error error = backend.Print(Context::background(), "Office", "t", "x");
  // An enumeration failure inside Print is reported as kPrintFailed, not kPrinterNotFound, and no
  // printer is opened.
  EXPECT_EQ(printErrorCode(error), codes::kPrintFailed);
  EXPECT_EQ(spooler.count("OpenPrinterW"), 0);
}

TEST(SpoolBackendTest, LookupStopsAtTheFirstMissingProcedureAndIsKept) {
  ScriptedSpooler spooler;
  win32::Table& table = win32::procedures();
  const Error missing = Error::make("Failed to find ClosePrinter procedure");
  int closeLookups = 0;
  std::optional<win32::FakeProcedure> noClose;
  // Held in an optional so that reset can destroy the fake later. After that, a fresh lookup loads
  // without error.
  noClose.emplace(
      table.ClosePrinter, [](Arguments) { return fail(0); }, missing);
  win32::FakeProcedure countedStartDoc(table.StartDocPrinterW,
                                       [](Arguments) { return fail(0); });

  SpoolerLookup lookup(table);
  EXPECT_TRUE(lookup.load().is(missing));
  closeLookups = noClose->lookups();
  EXPECT_EQ(closeLookups, 1);
  EXPECT_EQ(countedStartDoc.lookups(), 0) << "the lookup stops at the failure";

  // With the failing ClosePrinter gone, the same lookup still returns its stored failure and looks
  // nothing up. Only the new SpoolerLookup below reaches StartDocPrinterW.
  noClose.reset();
  EXPECT_TRUE(lookup.load().is(missing)) << "the first result is kept";
  EXPECT_EQ(countedStartDoc.lookups(), 0) << "and never looked up again";

  SpoolerLookup fresh(table);
  EXPECT_FALSE(fresh.load());
  EXPECT_EQ(countedStartDoc.lookups(), 1);
}

}  // namespace
