// Storing a mail: one row of table email and its message file
// AppDir + "Mail\qm" + the row's RecordNum as at least six digits. The
// numbers are handed out from settings line 29 (the last number given).
//
// The file is written whole and reaches the disk before the settings line
// and the row are posted, so that no row ever names a file that is not
// there; when posting fails the row is cancelled and the file removed. A
// number whose file already exists is skipped, so a settings line that fell
// behind can never overwrite another row's mail.
#ifndef QN_APP_MAILSTORE_H
#define QN_APP_MAILSTORE_H

#include <string>

#include "mail/message.h"
#include "platform/core/types.h"

struct TStoredMail {
  std::string Category;
  std::string SenderName;
  std::string SenderAddress;
  std::string Subject;
  TDateTime Date = 0;  // MailDate keeps the day part
  TDateTime Time = 0;  // MailTime keeps the time part
};

// The name column of a Sent row whose mail left this machine without the
// server's answer: it may not have been received (nor may it have been
// lost).
inline constexpr const char* kUnconfirmedMark = "Not confirmed by the server";

// AppDir + "Mail\qm" + number formatted "%.6d".
std::string MailFileName(int number);

// Stores message under the next free number; answers the number. Raises
// the write or table error (nothing is then stored). REQUIRES: DataMod and
// SetupForm exist.
int StoreMail(TqmCustomMessage& message, const TStoredMail& row);
// The same for a message text as it stands (a received mail as it came).
int StoreMailText(const std::string& text, const TStoredMail& row);

// The message's text as its file holds it.
std::string MessageBytes(TqmCustomMessage& message);

#endif  // QN_APP_MAILSTORE_H
