// Small text and stream helpers of the mail set: the mail date and address
// parsers, header parameters and words, the content type of a file, a
// self-deleting temporary file and a line reader over a memory stream.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/streams.h"
#include "platform/core/types.h"

class TqmMailAddress;

// "[Wkd,] D Mon YY[YY] H:MM[:SS] [zone]": the date and time (the zone is
// handed back in rest, not applied). Two-digit years 51-99 are 1951-1999,
// 0-50 are 2000-2050. Anything unreadable gives 0 and an empty rest; a time
// that cannot be read leaves the date at 0:00.
TDateTime ParseMailDate(std::string_view text, std::string* rest = nullptr);
// "Name <address>", "address (Name)" or "address"; names unquoted. Never
// raises; each part keeps at most 255 characters.
void ParseMailAddress(std::string_view text, TqmMailAddress& address);
// The mailboxes of an address header value as RFC 5322 reads it: quoted
// names, comments (the name of "address (Name)"), "Name <address>" and
// groups ("Team: a@x.org, b@y.org;" gives the members; an empty group
// none). Each (name, address) pair with the name's encoded words decoded.
void ParseMailAddressList(std::string_view value, std::vector<std::pair<std::string, std::string>>& out);
// The value of parameter name (case ignored) in a header value. The
// extended forms of RFC 2231 win over the plain one: name*=charset'lang'%XX...,
// and sections name*0, name*1... (each with or without "*", percent-decoded
// when with), joined in order up to the first missing number; their bytes
// are handed out as sent. The plain form is quoted or runs up to the next
// blank, without a trailing ";". Inside quotes a backslash escapes only '"'
// and '\'; any other backslash is part of the value.
std::string GetHeaderParam(std::string_view name, std::string_view value);
// A file name parameter ("name", "filename") of a header value, in the
// system's code page, read as GetHeaderParam reads it. The value of the
// extended forms is turned from its charset into the code page
// ("?" where it has no character; an unknown charset keeps its bytes). The
// plain form keeps its bytes, 8-bit ones included, with encoded words
// decoded.
// utf8 (when given) gets the same name in UTF-8 with every character kept.
std::string GetFileNameParam(std::string_view name, std::string_view value, std::string* utf8 = nullptr);
// The longest parameter ExtendedParam and QuotedParam write in one piece:
// with "; " before it, it fits a folded header line of 78 characters.
inline constexpr size_t kParamLength = 70;
// name*=charset''%XX... (RFC 2231) for a text of the system's code page:
// "iso-8859-1", or "windows-1252" when a byte lies in 0x80-0x9F.
// With a charset, the text is in that charset and goes under its label.
// A value longer than kParamLength goes in numbered sections (RFC 2231
// 3, "name*0*=charset''...; name*1*=..."), so that a header folds between
// them and never inside a value, where a reader would find a blank; a
// UTF-8 character never ends one section and begins the next.
std::string ExtendedParam(std::string_view name, std::string_view text, std::string_view charset = {});
// name="text" (with " and \ escaped) when it is at most kParamLength
// characters, else ExtendedParam's sections.
std::string QuotedParam(std::string_view name, std::string_view text);
// The parameters of a header value after its first token, each trimmed as
// written ("method=REQUEST", "x*=utf-8''%C3%A9"), split at ";" outside
// double quotes, without those whose name (RFC 2231 sections and "*"
// included) is one of skip (lower case).
std::vector<std::string> OtherParams(std::string_view value, std::initializer_list<std::string_view> skip);
// The file name extension for a media type, without its dot ("png" for
// image/png): the suite's own choices (txt, htm, jpg, eml, ics, bin), else
// the first the system's list gives the type, else the subtype made safe.
std::string ExtensionOfType(std::string_view type);
// The last part of a file name a mail gives, after its last "\\" or "/"
// and without a drive prefix ("C:").
std::string LastNamePart(std::string_view name);
// A UTF-8 file name cut to at most 255 bytes (the most a Linux name may
// hold): the part before the extension is shortened on a character
// boundary and the extension kept.
std::string FitUtf8FileName(std::string_view name);
// The same for a name of the code page, measured in UTF-8 as it lies on
// the disk.
std::string FitAnsiFileName(std::string_view name);
// A name to save under in any folder: its last part (LastNamePart) without
// control characters; "attachment" when nothing, "." or ".." is left.
std::string SafeAttachmentName(std::string_view name);
// The name with " (number)" before its extension (number 1: the name as it
// is), still at most 255 bytes.
std::string NumberedFileName(std::string_view name, int number);
// Writes bytes to a new file in folder (a Linux path), named name (UTF-8)
// or, when that is taken, the first free NumberedFileName. Returns the name
// used. Raises EFCreateError when it cannot.
std::string WriteNewNativeFile(const std::string& folder, const std::string& name, std::string_view bytes);
// Writes bytes to a file by its Linux path (UTF-8, taken as it is),
// creating or emptying it. Raises EFCreateError when it cannot.
void WriteNativeFile(const std::string& path, std::string_view bytes);
// The characters before the first blank or ";", trimmed.
std::string FirstToken(std::string_view value);
// Drops count blank-separated words; with single the next word only, else
// the rest. Empty when a blank is missing on the way.
std::string WordAt(std::string_view text, int count, bool single);
// WordAt(single) as a number, -1 when it is none.
int WordAsInt(std::string_view text, int count);
// Trimmed, every leading and trailing double quote removed.
std::string Unquote(std::string_view text);
// The text with "\" appended unless empty or already there.
std::string IncludeBackslash(std::string_view text);
// The media type of a file name's extension from the system's list
// (/etc/mime.types) and a small table of our own; unknown gives
// "application/octet-stream".
std::string MimeTypeOfFile(std::string_view fileName);

// A file stream over a new temporary file (prefix "ms", mode 0600) that is
// erased when the stream is freed. Raises EFCreateError when none can be
// made.
class TTempFileStream : public TStream {
 public:
  TTempFileStream();
  ~TTempFileStream() override;
  std::string ClassName() const override { return "TTempFileStream"; }
  int32_t Read(void* buffer, int32_t count) override { return file_->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return file_->Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return file_->Seek(offset, origin); }
  void SetSize(int64_t size) override { file_->SetSize(size); }

  std::string FileName;

 private:
  TFileStream* file_ = nullptr;
};

// A memory stream the owner fills, then reads line by line. Lines end at
// CR LF, a lone CR or a lone LF; they may have any length and hold any
// byte. After the last line ReadLine hands out EndOfDataMarker (four bytes
// 255) and sets EndOfData; only the flag tells the end, since a line may
// hold the same bytes.
class TLineStream : public TMemoryStream {
 public:
  std::string ClassName() const override { return "TLineStream"; }
  // True when a line was handed out; false at the end of the data.
  bool ReadLine(std::string& line);
  // Back to the first line.
  void Reset();
  // Back to the line that starts at position (a Position() taken before).
  void Rewind(int64_t position);
  bool EndOfData() const { return endOfData_; }

  static const std::string EndOfDataMarker;

 private:
  bool endOfData_ = false;
};
