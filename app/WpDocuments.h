// What the word processor does with document files and texts, apart from
// its window: which files open in plain-text mode, reading a file into an
// editor, writing an editor's document safely, and the document
// statistics.
#ifndef QN_APP_WPDOCUMENTS_H
#define QN_APP_WPDOCUMENTS_H

#include <string>
#include <vector>

class TComponent;
class TRichEdit;
class TSpellDlg;

// ".BAT", ".TXT", ".LOG" and ".INI" (compared in upper case) open as plain
// text; everything else as rich text.
bool PlainTextExtension(const std::string& fileName);
// The whole file. Raises EInOutError when it cannot be read.
std::string ReadDocumentFile(const std::string& fileName);
// Reads the whole file into the editor in its current mode (rich text that
// is not rich text reads as plain text). Raises EInOutError when the file
// cannot be read; the editor is unchanged then.
void LoadDocumentFile(TRichEdit& editor, const std::string& fileName);
// The editor's document as it is saved: rich text, or 1252 text with CR LF
// line breaks in plain-text mode.
std::string DocumentBytes(const TRichEdit& editor);
// Writes bytes to a temporary file beside fileName and renames it over
// fileName, so that the old file stays whole until the new one is. Raises
// EInOutError (the old file untouched, no temporary left) on any failure.
void SaveDocumentBytes(const std::string& fileName, const std::string& bytes);
// The question before a save replaces the file fileName although the
// document held parts the editor does not keep (TRichEdit::LostParts):
// it names them and the answers (Yes: another name, No: replace the file,
// Cancel: no save).
std::string LostPartsQuestion(const std::string& fileName, const std::vector<std::string>& lost);
// Words of a text: runs of characters other than blanks, tabs and line
// breaks.
int CountWords(const std::string& text);

// The data module's spell checker with its stored settings: the
// WordPerfect style, English, 10 suggestions, additions confirmed, the
// closing box shown, MS Sans Serif 8 points bold. Owned by owner.
TSpellDlg* CreateSpellDlg1(TComponent* owner);

#endif  // QN_APP_WPDOCUMENTS_H
