// Printing one document of raw data on the spooler.
#include <algorithm>

#include "core/text.h"
#include "platform/win32_error.h"
#include "print/replies.h"
#include "print/spool.h"

using win32::CallResult;
using win32::word;

namespace {

// Text for a Windows call: UTF-16 with its terminating NUL. A text that
// holds a NUL cannot be passed.
Expected<std::u16string> windowsText(std::string_view text) {
  // The UTF-16 text is passed NUL-terminated, so an inner NUL would cut it short without notice;
  // it is rejected instead.
  if (text.find('\0') != std::string_view::npos) {
    return Unexpected(Error::make("text holds a NUL character"));
  }
  return utf8ToUtf16(text);
}

// Calls ClosePrinter exactly once, when the print returns.
class PrinterCloser {
 public:
  explicit PrinterCloser(win32::Handle handle) : handle_(handle) {}
  PrinterCloser(const PrinterCloser&) = delete;
  PrinterCloser& operator=(const PrinterCloser&) = delete;
  // ClosePrinter's result is ignored, so a failed close never changes the print's outcome.
  ~PrinterCloser() { win32::procedures().ClosePrinter.call({handle_}); }

 private:
  win32::Handle handle_;
};

// One step of the document that takes only the handle.
SpoolStep handleStep(win32::Procedure& procedure, win32::Handle handle) {
  // Holds the procedure by reference. A nonzero result is success, and zero becomes a win32Error
  // named after the procedure.
  return [&procedure, handle]() -> Error {
    const CallResult result = procedure.call({handle});
    if (result.result != 0) return Error();
    return win32Error(procedure.name(), result.error());
  };
}

Error tookError(win32::DWORD got, win32::DWORD chunk) {
  return Error::make("WritePrinter took " + std::to_string(got) + " of " +
                     std::to_string(chunk) + " bytes");
}

}  // namespace

// Every check that needs no printer comes first, so bad input never opens one. A name holding a
// NUL reports errPrinterNotFound, and a title holding one reports its conversion error. The
// document starts with the RAW datatype. Only if that is refused as an invalid datatype is it
// retried once with XPS_PASS, and the second answer decides.
Error rawPrint(std::string_view name, std::string_view title,
               std::string_view data) {
  if (Error err = loadSpooler()) return err;
  if (data.empty()) return Error::make("no data");
  const Expected<std::u16string> wideName = windowsText(name);
  if (!wideName) return errPrinterNotFound;
  const Expected<std::u16string> wideTitle = windowsText(title);
  if (!wideTitle) return wideTitle.error();

  win32::Table& table = win32::procedures();
  win32::Handle handle = 0;
  const CallResult opened =
      table.OpenPrinterW.call({word(wideName->c_str()), word(&handle), 0});
  if (opened.result == 0) return win32Error("OpenPrinterW", opened.error());
  // Created only after a successful open, so ClosePrinter runs once for each opened handle, on
  // every later return.
  const PrinterCloser closer(handle);

  // Points into wideTitle, which stays alive for both StartDocPrinterW calls.
  win32::DOC_INFO_1W document{wideTitle->c_str(), nullptr, kRawDatatype};
  CallResult started = table.StartDocPrinterW.call(
      {handle, win32::kDocInfoLevel1, word(&document)});
  if (started.result == 0 &&
      started.lastError == win32::kErrorInvalidDatatype) {
    document.pDatatype = kXpsPassDatatype;
    started = table.StartDocPrinterW.call(
        {handle, win32::kDocInfoLevel1, word(&document)});
  }
  if (started.result == 0) {
    return win32Error("StartDocPrinterW", started.error());
  }

  return runSpoolJob(
      handleStep(table.StartPagePrinter, handle),
      [handle](std::string_view bytes) {
        return writePrinterAll(handle, bytes);
      },
      handleStep(table.EndPagePrinter, handle),
      handleStep(table.EndDocPrinter, handle), data);
}

// Writes in chunks of at most kWriteChunk bytes and carries on after short writes: 2500 bytes
// taken 1000 at a time go as chunks of 2500, 1500 and 500. Every failure is marked printUnknown,
// so the mark reaches runSpoolJob's result even when accepted is 0.
WriteResult writePrinterAll(win32::Handle handle, std::string_view data) {
  win32::Procedure& writePrinter = win32::procedures().WritePrinter;
  size_t written = 0;
  while (written < data.size()) {
    const auto chunk =
        static_cast<win32::DWORD>(std::min(data.size() - written, kWriteChunk));
    win32::DWORD got = 0;
    const CallResult result = writePrinter.call(
        {handle, word(data.data() + written), chunk, word(&got)});
    if (result.result == 0) {
      // got is capped at the chunk, so accepted never counts bytes that were not offered.
      written += std::min(chunk, got);
      return {written,
              printUnknown(win32Error("WritePrinter", result.error()))};
    }
    // A success that took nothing would loop forever, so it ends the write.
    if (got == 0) return {written, printUnknown(tookError(got, chunk))};
    if (got > chunk) {
      written += chunk;
      return {written, printUnknown(tookError(got, chunk))};
    }
    written += got;
  }
  return {written, Error()};
}
