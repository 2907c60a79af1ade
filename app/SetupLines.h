// The settings record's line map: every line index the program uses, the
// rules for reading numbers from lines, and the timer interval tables.
//
// The settings live in the memo of the refdocs row "SetupRecord", one
// setting a line (150 lines, 0 to 149). Reading a line past the end gives
// ""; writing there does nothing (the program never adds lines).
//
// Lines read as numbers take their default when empty, not a number or out
// of range, so that a short or damaged record never stops start-up:
//   5 font size 12 (1..1638), 6 port none, 7 dial type none, 9 language 1,
//   15 backup 0, 16 fax class 0, 25 mail check 0, 48/49 window top/left
//   (any whole number; a missing one makes the window open maximised).
#ifndef QN_APP_SETUPLINES_H
#define QN_APP_SETUPLINES_H

#include <string>
#include <vector>

namespace setup_line {
inline constexpr int Name = 0, Address1 = 1, Address2 = 2, Address3 = 3;
inline constexpr int FontName = 4, FontSize = 5, ComPort = 6, DialType = 7;
inline constexpr int LastContact = 8, Language = 9;
inline constexpr int FaxSender = 10, FaxNumber = 11, FaxCoverPage = 12, EmailAddress = 13;
inline constexpr int SigFile = 14, Backup = 15, FaxClass = 16, CkMail = 25;
inline constexpr int LeaveOnServer = 26, FullHeaders = 27, QuoteReply = 28, LastMail = 29;
inline constexpr int PgpExe = 32, PgpPubring = 33, PgpSecring = 34, PgpTmp = 35, PgpId = 36;
inline constexpr int ShowDos = 37, KeepPwd = 38, HidePwd = 39, MixExe = 40, RemailerChain = 41;
inline constexpr int TimeZone = 42, WindowState = 47, WindowTop = 48, WindowLeft = 49;
inline constexpr int SpamSubjects = 50, SpamAddresses = 100, SpamCount = 50;
inline constexpr int Count = 150;
}  // namespace setup_line

// The lines of a memo text (lines end in CR LF, LF or CR).
std::vector<std::string> SplitMemoLines(const std::string& memo);
std::string JoinMemoLines(const std::vector<std::string>& lines);

// Line `index` of the memo text, "" past the end.
std::string MemoLine(const std::string& memo, int index);
// Replaces line `index` when it exists; answers whether it did.
bool SetMemoLine(std::string& memo, int index, const std::string& text);

// A whole decimal number within lo..hi, else fallback (empty, blanks only,
// other characters, out of range).
int LineNumber(const std::string& text, int lo, int hi, int fallback);
// Whether the text is a whole decimal number at all.
bool IsLineNumber(const std::string& text);

// Timer intervals in milliseconds for the indexes 0..5 of lines 15 and 25;
// 0 (timer off) for any other index.
int BackupIntervalMs(int index);
int CkMailIntervalMs(int index);
// The list entries of the two interval lists.
const std::vector<std::string>& BackupIntervalItems();
const std::vector<std::string>& CkMailIntervalItems();

// Line 9 and the dialog's seven-language list: the list index of a
// language index (-1 for Indonesian, Swedish and anything else) and back.
int LanguageListIndex(int languageIndex);
int LanguageOfListIndex(int listIndex);

// Line 14, the default signature file, as the signature lists name it:
// sigDir + name. A setting that names a file of the same folder with a
// backslash before the name (as settings written by the platform do) names
// it with '/'; any other setting is kept as it stands.
std::string SignatureSetting(const std::string& setting, const std::string& sigDir);

#endif  // QN_APP_SETUPLINES_H
