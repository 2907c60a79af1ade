// The main window's texts that no component's word list group holds: the
// calendar's weekday headers, the mail list's column titles, the standard
// mail folders' names and the word processor's status bar words, in the
// nine languages of the switcher (language index 0 Dutch .. 8 Swedish).
#ifndef QN_APP_MNFORMTEXTS_H
#define QN_APP_MNFORMTEXTS_H

#include <string>

enum TMnText {
  mxSunday, mxMonday, mxTuesday, mxWednesday, mxThursday, mxFriday, mxSaturday,  // short names
  mxMailAddress, mxMailSubject, mxMailDate, mxMailTime,
  mxInBox, mxOutBox, mxSent, mxTrash,
  mxLine, mxCol, mxInsert, mxOverWrite,
  mxTextCount
};

// The text in language (Windows-1252); English for an index outside 0..8.
const std::string& MnFormText(TMnText text, int language);

// The name a mail folder shows in language: the standard folders' names
// translated, any other folder's name as the user gave it.
std::string MailFolderCaption(const std::string& folder, int language);

#endif  // QN_APP_MNFORMTEXTS_H
