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
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mail/message.h"
#include "platform/core/types.h"

struct TStoredMail {
  std::string Category;
  std::string SenderName;
  std::string SenderAddress;
  std::string Subject;
  TDateTime Date = 0;  // MailDate keeps the day part
  TDateTime Time = 0;  // MailTime keeps the time part
  // The sender's name and the subject with every character, in UTF-8;
  // when given, the row's column keeps MailColumnText of it rather than
  // the Windows-1252 text above.
  std::string SenderNameUtf8;
  std::string SubjectUtf8;
};

// A text for a Windows-1252 column of `size` characters. Text the code page
// holds stays as it is; each run of characters it lacks (with the blanks
// between them, and a "=" before "?", which would read as the start of an
// encoded word) becomes RFC 2047 encoded words, B in UTF-8, the form a
// mail header gives such text. Cut to the size at a character, never
// inside a word: MailColumnShown gives back the text, or its start when it
// was cut.
std::string MailColumnText(std::string_view utf8, size_t size);
// The text a column of MailColumnText holds, in UTF-8 (encoded words
// decoded, every other byte a Windows-1252 character).
std::string MailColumnShown(std::string_view column);
// The display name of a mail's From header with every character it gave,
// in UTF-8 (encoded words decoded; 8-bit UTF-8 as it stands).
std::string MailSenderNameUtf8(const TqmCustomMessage& message);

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

// The unique ids (UIDL) of mails a Get email stored from a POP3 mailbox
// that may still be on the server, so that no Get stores one twice: a mail
// the server was asked to delete until the session's QUIT makes the
// deletions take effect (a Get cut before that leaves the mails on the
// server, and the next one deletes them there without storing them again);
// a mail left on the server ("Leave On Server") for as long as the server
// lists it.
//
// File AppDir + "Mail/uidl.txt", one line a mail, in the order stored:
//   account TAB id LF
// account is "user@server" as the settings give them (a TAB, CR or LF in
// it becomes a space); ids are printable ASCII. Lines of other accounts
// and lines not of this form are kept as they stand.
class TStoredUidls {
 public:
  // Reads the file (none: no ids). Raises EInOutError when it exists and
  // cannot be read.
  explicit TStoredUidls(const std::string& account);
  bool Has(const std::string& id) const;
  // Records id and writes the file at once; raises the write's error.
  void Add(const std::string& id);
  // The account's ids leave the file (its session's deletions took effect).
  void Clear();
  // Only the account's ids that listed holds stay (the server's listing of
  // every mail it keeps): a mail gone from the server is forgotten. Writes
  // the file when that changes it; raises the write's error.
  void KeepOnly(const std::vector<std::string>& listed);
  static std::string FileName();

 private:
  void Save();
  std::string account_;
  std::vector<std::string> ids_;     // this account's, in the order stored
  std::unordered_set<std::string> known_;  // the same, to look up
  std::vector<std::string> others_;  // every other line, whole
};

#endif  // QN_APP_MAILSTORE_H
