#include "print/spool_job.h"

#include "print/replies.h"

Error runSpoolJob(const SpoolStep& startPage, const SpoolWrite& write,
                  const SpoolStep& endPage, const SpoolStep& endDoc,
                  std::string_view data) {
  if (Error err = startPage()) {
    endDoc();
    return err;
  }
  const WriteResult written = write(data);
  if (written.error) {
    endPage();
    endDoc();
    // Once the spooler took a byte, it may print it whatever happens next.
    if (written.accepted == 0) return written.error;
    return printUnknown(written.error);
  }
  if (Error err = endPage()) {
    endDoc();
    return printUnknown(err);
  }
  if (Error err = endDoc()) return printUnknown(err);
  return Error();
}
