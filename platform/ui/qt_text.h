// The one crossing between the system's texts (std::string bytes in
// Windows-1252) and Qt's QString. Every text handed to or taken from a
// widget, a dialog, a painter or a file name of Qt passes through here.
//
// All 256 byte values map to distinct characters, so any byte string makes
// the round trip unchanged: the 27 printable characters of 0x80-0x9F go to
// their Unicode letters (0x80 -> U+20AC euro sign, ...), and the five bytes
// that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) go to
// the C1 control characters of the same number.
//
// A file name the code page cannot hold travels inside as escapes (see
// FileNameFromUtf8 in platform/core/files.h); ToQString shows its real
// characters, so a message naming such a file names it as the user knows
// it. A byte of a name that is not UTF-8 shows as the lone surrogate
// U+DC00 + byte, which FileNameFromQString turns back into the byte.
#ifndef QN_PLATFORM_UI_QT_TEXT_H
#define QN_PLATFORM_UI_QT_TEXT_H

#include <QString>
#include <string>
#include <string_view>

// The Unicode character of a Windows-1252 byte.
char16_t Char1252ToUnicode(unsigned char byte);
// The Windows-1252 byte of a Unicode character, or '?' when it has none.
char UnicodeToChar1252(char32_t ch);

QString ToQString(std::string_view text);
// Characters outside Windows-1252 become '?'; a surrogate pair counts as one
// character. For what a widget shows or hands to another widget; a text
// that goes into a table goes through TableTextFromQString.
std::string FromQString(const QString& text);
// The one crossing from text the user typed to a table, whose texts are
// Windows-1252: every character kept. Text in decomposed form is composed
// first (a + U+0308 is U+00E4, which the code page holds). A character the
// code page has no byte for is never stored as '?': the text is refused with
// EConvertError, whose words (TableTextRefusal) quote the line holding the
// first such character and name each of them, before anything is stored;
// the caller leaves the text as typed for the user to change.
std::string TableTextFromQString(const QString& text);
// The refusal's words for text, "" when a table can hold all of it. The
// characters the words name travel as the escapes of FileNameFromUtf8, so
// that ToQString (the message box) shows them as typed.
std::string TableTextRefusal(const QString& text);
// A file name from a dialog or an edit field: every character kept, those
// outside Windows-1252 as escapes, and '\' taken as the suite's separator.
// FileNameFromQString(ToQString(name)) == name for every name
// FileNameFromUtf8 gives that holds no '\'.
std::string FileNameFromQString(const QString& text);

#endif  // QN_PLATFORM_UI_QT_TEXT_H
