/*
 * Ties the spooler backend to the shared name rules. List and Print each enumerate the printers
 * afresh and hand the names to printerList or matchPrinter. Print then passes the selected
 * spelling on to rawPrint.
 */
#include "print/spool.h"

#include "print/printer_names.h"
#include "print/replies.h"

Error SpoolerLookup::load() {
  // call_once makes concurrent callers wait for the single lookup. A failure stays in error_ and
  // is returned to every later caller without a retry.
  std::call_once(once_, [this] {
    win32::Procedure* const procedures[] = {
        &table_.EnumPrintersW,    &table_.GetDefaultPrinterW,
        &table_.OpenPrinterW,     &table_.ClosePrinter,
        &table_.StartDocPrinterW, &table_.EndDocPrinter,
        &table_.StartPagePrinter, &table_.EndPagePrinter,
        &table_.WritePrinter,
    };
    for (win32::Procedure* procedure : procedures) {
      if (Error err = procedure->find()) {
        error_ = err;
        return;
      }
    }
  });
  return error_;
}

Error loadSpooler() {
  // A function-local static is constructed once, thread-safely, over the process's table.
  static SpoolerLookup lookup(win32::procedures());
  return lookup.load();
}

Expected<std::vector<Printer>> spoolBackend::List(const Context&) {
  Expected<std::vector<std::string>> names = enumPrinterNames();
  if (!names) return Unexpected(names.error());
  // Without a default printer, or when it cannot be read, none is marked.
  const std::string defaultName = defaultPrinterName().value_or("");
  return printerList(*names, defaultName);
}

Error spoolBackend::Print(const Context&, std::string_view printer,
                          std::string_view title, std::string_view data) {
  Expected<std::vector<std::string>> names = enumPrinterNames();
  if (!names) return names.error();
  // The result is the backend's own spelling, so rawPrint opens the printer exactly as the spooler
  // listed it; an ambiguous case match comes back as not found.
  const std::optional<std::string> name = matchPrinter(*names, printer);
  if (!name) return errPrinterNotFound;
  return rawPrint(*name, title, data);
}
