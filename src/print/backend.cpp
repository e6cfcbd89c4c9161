/*
 * Lists only through the local backend and sends each print to the backend chosen by the name's
 * prefix.
 */
#include "print/backend.h"

Expected<std::vector<Printer>> router::List(const Context& context) {
  return local->List(context);
}

Error router::Print(const Context& context, std::string_view printer,
                    std::string_view title, std::string_view data) {
  Backend& chosen = printer.starts_with(kNetPrinterPrefix) ? *net : *local;
  return chosen.Print(context, printer, title, data);
}
