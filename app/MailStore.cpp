/*
 * Stores mails as numbered message files with a matching row in the mail table, and remembers per
 * account which server mail ids were already stored. A store takes the next free number, writes
 * the message text to disk, then posts the settings line and the row; a failure after the file is
 * written removes the file again. Text bound for a column is cut to its size, and characters the
 * code page lacks travel as base64 encoded words. The id list is read once when its object is
 * built, and each change rewrites the whole file.
 */
#include "app/MailStore.h"

#include <algorithm>
#include <cstdio>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "mail/codecs.h"
#include "mail/mail_utils.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/streams.h"
#include "platform/core/strings.h"
#include "platform/os/regular_file.h"
#include "platform/os/replace_file.h"
#include "platform/os/text_charsets.h"

// Numbers below 1000000 are padded to six digits (42 gives qm000042); larger ones simply grow
// longer, so names stay distinct.
std::string MailFileName(int number) {
  char text[24];
  std::snprintf(text, sizeof text, "qm%.6d", number);
  return AppDir + "Mail/" + text;
}

std::string MessageBytes(TqmCustomMessage& message) {
  TMemoryStream stream;
  message.SaveToStream(stream);
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

namespace {

// Cuts the text by bytes to the column's size; a size of 0 or less means no limit.
void SetText(TDataSet* table, const char* field, const std::string& text) {
  TField* f = table->FieldByName(field);
  const int size = f->Size();
  f->SetAsString(size > 0 && static_cast<int>(text.size()) > size ? text.substr(0, static_cast<size_t>(size)) : text);
}

// The column's text from the UTF-8 text when there is one.
void SetText(TDataSet* table, const char* field, const std::string& text, const std::string& utf8) {
  if (utf8.empty()) return SetText(table, field, text);
  TField* f = table->FieldByName(field);
  const int size = f->Size();
  f->SetAsString(MailColumnText(utf8, size > 0 ? static_cast<size_t>(size) : utf8.size() * 4 + 16));
}

// The bytes of the UTF-8 character at s[i] (1 for a byte that starts none).
size_t CharLength(std::string_view s, size_t i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A character cut off by the end of the text counts as single bytes, so the caller moves on by
  // at least one and never reads past the end.
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

constexpr std::string_view kWordHead = "=?utf-8?B?";
// The longest encoded word RFC 2047 allows.
constexpr size_t kLongestWord = 75;

// Base64 turns each started group of 3 bytes into 4 characters, plus 10 for the head and 2 for the
// closing "?=". So 45 bytes make a word of 72, while 46 would make 76 and pass the limit of 75.
size_t WordLength(size_t bytes) { return kWordHead.size() + (bytes + 2) / 3 * 4 + 2; }

}  // namespace

// Works in three passes: sort the characters into plain and encoded, pull in the blanks between
// encoded ones, then write until the room runs out. The cut falls between characters and never
// inside an encoded word, so what is kept can still be decoded.
std::string MailColumnText(std::string_view utf8, size_t size) {
  // The characters, each as the code page's byte or as UTF-8 bytes to
  // encode.
  struct TPiece {
    std::string bytes;
    bool encoded;
  };
  std::vector<TPiece> pieces;
  std::string one;
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = CharLength(utf8, i);
    const std::string_view ch = utf8.substr(i, n);
    // A literal "=?" in the text is encoded too, or it could be taken for the start of an encoded
    // word when the column is read back.
    const bool startsWord = ch == "=" && i + 1 < utf8.size() && utf8[i + 1] == '?';
    if (!startsWord && Utf8ToAnsiWhole(ch, one))
      pieces.push_back({one, false});
    else
      pieces.push_back({std::string(ch), true});
    i += n;
  }
  // Blanks between two encoded characters go into the words: a reader
  // drops white space that stands between encoded words.
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].encoded || i == 0 || !pieces[i - 1].encoded) continue;
    size_t j = i;
    while (j < pieces.size() && !pieces[j].encoded && (pieces[j].bytes == " " || pieces[j].bytes == "\t")) ++j;
    // Blanks at the end of the text or before a plain character stay as they are; only those with
    // encoded characters on both sides are marked.
    if (j == i || j == pieces.size() || !pieces[j].encoded) continue;
    for (size_t k = i; k < j; ++k) pieces[k].encoded = true;
  }
  std::string out;
  for (size_t i = 0; i < pieces.size();) {
    if (!pieces[i].encoded) {
      if (out.size() + 1 > size) break;
      out += pieces[i++].bytes;
      continue;
    }
    // One word: as many characters of the run as fit in the room left
    // and in one word.
    std::string bytes;
    size_t j = i;
    while (j < pieces.size() && pieces[j].encoded) {
      const size_t length = WordLength(bytes.size() + pieces[j].bytes.size());
      // With size 20 and "a" already written, one two-byte character needs a word of 16 and fits
      // (17 in all); a second would make the word 20 long and the total 21, so the word closes
      // with one.
      if (out.size() + length > size || length > kLongestWord) break;
      bytes += pieces[j++].bytes;
    }
    // Not even one character fits in the room left. The rest is dropped, plain characters
    // included, so the column holds an unbroken beginning of the text.
    if (j == i) break;
    out += std::string(kWordHead) + Base64Encode(bytes) + "?=";
    i = j;
  }
  return out;
}

std::string MailColumnShown(std::string_view column) { return DecodeWordsUtf8(column); }

std::string MailSenderNameUtf8(const TqmCustomMessage& message) {
  // The name as the header wrote it, its encoded words not yet decoded:
  // decoded into the suite's text it would have lost its other characters.
  TqmMailAddress raw;
  ParseMailAddress(message.Headers.GetRawFieldValue("From"), raw);
  const std::string& name = raw.Name();
  if (name.empty()) return AnsiToUtf8(message.Sender.Name());
  // A raw name already in UTF-8 is returned untouched; otherwise its encoded words are decoded.
  return UndeclaredTextIsUtf8(name) ? name : DecodeWordsUtf8(name);
}

int StoreMail(TqmCustomMessage& message, const TStoredMail& row) { return StoreMailText(MessageBytes(message), row); }

int StoreMailText(const std::string& text, const TStoredMail& row) {
  const std::string line = SetupForm->Line(setup_line::LastMail);
  // A line that is no number, or lies outside 0 to 2147483000, comes back as -1 and stops the
  // store before anything is written.
  const int last = LineNumber(line, 0, 2147483000, -1);
  if (last < 0)
    throw EDatabaseError("The last mail number in the settings (line 29) is not a valid number: \"" + line + "\"");
  // Rows loaded by other means may already hold numbers above the line;
  // a number given out twice would point two rows at one message file.
  const int largest = LargestNumberIn(*DataMod->EmailTbl, "RecordNum");
  if (largest >= 2147483000) throw EDatabaseError("No mail number is left: the mail rows already use the largest number");
  int number = std::max(last, largest) + 1;
  while (FileExists(MailFileName(number))) ++number;
  const std::string file = MailFileName(number);
  // The file comes before the row, so a posted row has its message on disk.
  if (uint32_t rc = WriteFileReplacing(file, text); rc != 0)
    throw EInOutError("Cannot write the mail file " + file + ": " + FileFailureText(rc),
                      static_cast<int>(rc));
  TQdbTable* email = DataMod->EmailTbl;
  TQdbTable* refdocs = DataMod->RefDocTbl;
  try {
    email->Append();
    email->FieldByName("RecordNum")->SetAsInteger(number);
    SetText(email, "MailCategory", row.Category);
    SetText(email, "SenderName", row.SenderName, row.SenderNameUtf8);
    SetText(email, "SenderAddress", row.SenderAddress);
    email->FieldByName("MailDate")->SetAsDateTime(row.Date);
    email->FieldByName("MailTime")->SetAsDateTime(row.Time);
    SetText(email, "Subject", row.Subject, row.SubjectUtf8);
    DataMod->RefDocSrc->SetDataSet(refdocs);
    refdocs->Edit();
    SetupForm->SetLine(setup_line::LastMail, std::to_string(number));
    // The settings line is posted before the mail row. If the row's post then fails, a number is
    // merely skipped, not handed out twice.
    refdocs->Post();
    email->Post();
  } catch (...) {
    // Cancel is called only on a table still in edit or insert; one already posted is left alone.
    if (refdocs->State() == dsEdit) refdocs->Cancel();
    if (email->State() == dsInsert || email->State() == dsEdit) email->Cancel();
    DeleteFileAt(file);
    throw;
  }
  return number;
}

std::string TStoredUidls::FileName() { return AppDir + "Mail/uidl.txt"; }

TStoredUidls::TStoredUidls(const std::string& account) : account_(account) {
  // Tab and line breaks separate the parts of the file, so an account name holding them would
  // split its own lines.
  for (char& c : account_)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  const std::string file = FileName();
  // No file yet means an empty list; the first Save creates it.
  const TFileState state = FollowedFileStateOf(ResolveFileName(file));
  if (!state.Exists) return;
  // Anything but a regular file there (a FIFO would hold the Get forever)
  // is left as it is and named.
  if (!state.Regular)
    throw EInOutError("The list of mails stored from the server that may still be there, " + file +
                          ", is not a regular file; move it away and get the mail again",
                      0);
  std::string text;
  if (uint32_t rc = ReadWholeFile(file, &text); rc != 0)
    throw EInOutError("Cannot read the list of mails stored from the server that may still be there, " + file + ": " +
                          FileFailureText(rc),
                      static_cast<int>(rc));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    // Only a line with exactly this account before its first tab and a non-empty id after it is
    // taken. Other lines that aren't empty, malformed ones too, are kept as they stand for Save to
    // write back.
    if (tab != std::string::npos && line.compare(0, tab, account_) == 0 && tab == account_.size() &&
        tab + 1 < line.size()) {
      // The set answers Has quickly and drops duplicates; the vector keeps the order for the file.
      // Both must hold the same ids.
      if (known_.insert(line.substr(tab + 1)).second) ids_.push_back(line.substr(tab + 1));
    } else if (!line.empty())
      others_.push_back(line);
  }
}

bool TStoredUidls::Has(const std::string& id) const { return known_.count(id) > 0; }

void TStoredUidls::Add(const std::string& id) {
  if (id.empty() || Has(id)) return;
  // The id goes in before Save because Save writes from ids_; if writing fails it is taken out of
  // both containers, so memory matches the file again.
  ids_.push_back(id);
  known_.insert(id);
  try {
    Save();
  } catch (...) {
    ids_.pop_back();
    known_.erase(id);
    throw;
  }
}

void TStoredUidls::Clear() { KeepOnly({}); }

// Forgets the ids that are not in the given list; an empty list forgets all of this account's ids.
void TStoredUidls::KeepOnly(const std::vector<std::string>& listed) {
  const std::unordered_set<std::string> on(listed.begin(), listed.end());
  std::vector<std::string> kept;
  for (const std::string& id : ids_)
    if (on.count(id) > 0) kept.push_back(id);
  // Filtering only removes, so equal sizes mean nothing changed and the file need not be
  // rewritten.
  if (kept.size() == ids_.size()) return;
  // After the swap kept holds the old list, which the handler puts back if Save fails. The set is
  // rebuilt only after a successful Save, so it still matches then.
  kept.swap(ids_);
  try {
    Save();
  } catch (...) {
    ids_.swap(kept);
    throw;
  }
  known_ = std::unordered_set<std::string>(ids_.begin(), ids_.end());
}

// Writes the other accounts' lines as the constructor read them, then this account's ids, one
// "account, tab, id" per line. Callers change ids_ first and undo that when this throws.
void TStoredUidls::Save() {
  const std::string file = FileName();
  std::string text;
  for (const std::string& line : others_) text += line + "\n";
  for (const std::string& id : ids_) text += account_ + "\t" + id + "\n";
  if (uint32_t rc = WriteFileReplacing(file, text); rc != 0)
    throw EInOutError("Cannot write the list of mails stored from the server that may still be there, " + file + ": " +
                          FileFailureText(rc),
                      static_cast<int>(rc));
}
