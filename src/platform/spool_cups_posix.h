// The host build's stand-in for the spooler procedures of winspool.drv,
// over CUPS: the queues are the printers, the CUPS default is the default
// printer, and each document becomes one raw CUPS job. Arguments, results
// and error codes follow the Windows procedures of the same names; CUPS
// failures are mapped to the Windows codes the spooler gives for them.
#pragma once

#include "platform/win32.h"

namespace win32::cups {

CallResult EnumPrintersW(Arguments arguments);
CallResult GetDefaultPrinterW(Arguments arguments);
CallResult OpenPrinterW(Arguments arguments);
CallResult ClosePrinter(Arguments arguments);
CallResult StartDocPrinterW(Arguments arguments);
CallResult EndDocPrinter(Arguments arguments);
CallResult StartPagePrinter(Arguments arguments);
CallResult EndPagePrinter(Arguments arguments);
CallResult WritePrinter(Arguments arguments);

}  // namespace win32::cups
