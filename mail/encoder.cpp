#include "mail/encoder.h"

#include <algorithm>
#include <random>

#include "mail/codecs.h"
#include "mail/mail_utils.h"
#include "platform/core/strings.h"
#include "platform/os/text_charsets.h"

namespace {

const char* const kStandardFields[] = {"From",     "To",           "CC",           "BCC",
                                       "Return-Receipt-To", "X-Priority", "Subject", "Mime-Version",
                                       "Content-Type", "X-Encoding", "Content-Transfer-Encoding",
                                       "Content-Disposition"};

const char* TransferName(uint8_t encoding) {
  switch (encoding) {
    case encBase64: return "Base64";
    case encQuotedPrintable: return "Quoted-Printable";
    default: return "7bit";
  }
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The item's disk name as the suite saves it (SafeAttachmentName); empty
// when it has none.
std::string SystemNameOf(TqmAttItem& item) {
  return item.SystemName().empty() ? std::string() : SafeAttachmentName(item.SystemName());
}

// The name a part goes out under: the safe base name it is saved under, so
// that a received name such as ".." or "C:x" never reaches another reader.
std::string SentName(TqmAttItem& item) { return SafeAttachmentName(item.NamePart()); }

// A line longer than 998 octets breaks RFC 5322 (2.1.1): servers refuse or
// cut it.
const size_t kMaxLine = 998;
const size_t kFoldAt = 78;

// True when data may go out labelled 7bit (RFC 2045 2.7): no byte above
// 127, no NUL, no line over 998 octets. A relay that takes the label at
// its word strips the eighth bit or refuses the mail.
bool FitsSevenBit(std::string_view data) {
  size_t run = 0;
  for (char c : data) {
    if (c == '\r' || c == '\n') {
      run = 0;
    } else if (++run > kMaxLine || c == '\0' || static_cast<unsigned char>(c) > 127) {
      return false;
    }
  }
  return true;
}

std::string_view DataOf(TqmAttItem& item) {
  const auto& bytes = item.Data().Bytes();
  return std::string_view(bytes.data(), bytes.size());
}

// The header block at the start of a mail's or a part's text (up to its
// first empty line); at: where the body begins.
void ReadHeaderBlock(std::string_view text, TqmHeaders& headers, size_t& at) {
  at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (line.empty()) break;
    headers.Add(std::string(line));
  }
}

// Nesting deeper than any mail program writes: such a text goes as data.
const int kDeepestPart = 40;

// True when a mail's or a part's text holds, at any depth (parts of parts,
// mails attached inside it), a multipart whose boundary is missing or never
// stands on a line of its own: a reader finds no parts in it (Python
// reports NoBoundaryInMultipartDefect), so the text cannot go on as a mail.
bool BrokenMultipart(std::string_view text, int depth = 0) {
  if (depth > kDeepestPart) return true;
  size_t at = 0;
  TqmHeaders headers;
  ReadHeaderBlock(text, headers, at);
  const std::string raw = headers.GetRawFieldValue("Content-Type");
  const std::string type = LowerCase(FirstToken(raw));
  const std::string_view body = text.substr(at);
  if (type == "message/rfc822" || type == "message/global") return BrokenMultipart(body, depth + 1);
  if (type.rfind("multipart/", 0) != 0) return false;
  const std::string boundary = GetHeaderParam("boundary", raw);
  if (boundary.empty()) return true;
  // The delimiter lines, and the parts between them.
  const std::string marker = "--" + boundary;
  bool found = false;
  size_t partStart = std::string_view::npos;
  for (size_t line = 0; line < body.size();) {
    size_t end = body.find('\n', line);
    if (end == std::string_view::npos) end = body.size();
    bool delimiter = body.compare(line, marker.size(), marker) == 0;
    if (delimiter) {
      size_t i = line + marker.size();
      if (body.compare(i, 2, "--") == 0) i += 2;
      while (i < end && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r')) ++i;
      delimiter = i == end;
    }
    if (delimiter) {
      found = true;
      if (partStart != std::string_view::npos && BrokenMultipart(body.substr(partStart, line - partStart), depth + 1))
        return true;
      const bool closing = body.compare(line + marker.size(), 2, "--") == 0;
      partStart = closing ? std::string_view::npos : std::min(end + 1, body.size());
    }
    line = end + 1;
  }
  if (partStart != std::string_view::npos && BrokenMultipart(body.substr(partStart), depth + 1)) return true;
  return !found;
}

// A message part goes on as a mail only when 7 bit carries it (RFC 2046
// 5.2.1 allows no other encoding) and a reader finds its parts; else it
// goes as plain data, every byte kept.
bool SentAsData(TqmAttItem& item) {
  if (LowerCase(item.ContentType()).rfind("message/", 0) != 0) return false;
  const std::string_view data = DataOf(item);
  return !FitsSevenBit(data) || BrokenMultipart(data);
}

// The transfer encoding a part goes out in: its own, except that 7 bit
// data that 7 bit cannot carry goes quoted-printable (text) or base64.
uint8_t SendEncoding(TqmAttItem& item) {
  if (SentAsData(item)) return encBase64;
  if (item.Encoding() != enc7Bit || FitsSevenBit(DataOf(item))) return item.Encoding();
  return LowerCase(item.ContentType()).rfind("text/", 0) == 0 ? encQuotedPrintable : encBase64;
}

// The charset label of a text part that came without one: a reader would
// take its 8-bit bytes as US-ASCII. A file that is whole UTF-8 is UTF-8
// (the system's text); other bytes are the suite's text.
std::string GuessedCharSet(TqmAttItem& item) {
  if (LowerCase(item.ContentType()).rfind("text/", 0) != 0) return {};
  const std::string_view data = DataOf(item);
  if (!HasHighBytes(data)) return {};
  if (CharsetToUtf8("utf-8", data) == data) return "utf-8";
  return HasWindowsBytes(data) ? "windows-1252" : "iso-8859-1";
}

// One physical header line folded (RFC 5322 2.2.3): broken before white
// space (outside a MIME field's quoted values) so that lines keep to 78
// characters where a blank allows and never pass 998. A run without blanks longer than that is broken inside, the
// only way to keep the line to the limit.
void FoldInto(std::string_view line, std::string& out) {
  // In a MIME field a blank inside a quoted parameter value is part of the
  // value: a fold there would reach the reader as a changed value.
  const bool structured = line.rfind("Content-Type:", 0) == 0 || line.rfind("Content-Disposition:", 0) == 0;
  auto breakable = [&](std::string_view rest, size_t at) {
    if (rest[at] != ' ' && rest[at] != '\t') return false;
    if (!structured) return true;
    bool quoted = false;
    for (size_t i = 0; i < at; ++i) {
      if (quoted && rest[i] == '\\') ++i;
      else if (rest[i] == '"') quoted = !quoted;
    }
    return !quoted;
  };
  // No break before the first word of the value: "Subject:" stays with it.
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  size_t colon = start == 0 ? line.find(':') : std::string_view::npos;
  size_t firstWord = colon == std::string_view::npos ? start : colon + 1;
  while (firstWord < line.size() && (line[firstWord] == ' ' || line[firstWord] == '\t')) ++firstWord;
  bool first = true;
  while (line.size() > kFoldAt) {
    const size_t minimum = first ? firstWord + 1 : 1;
    size_t cut = std::string_view::npos;
    for (size_t i = std::min(kFoldAt, line.size() - 1); i >= minimum && i > 0; --i)
      if (breakable(line, i)) {
        cut = i;
        break;
      }
    if (cut == std::string_view::npos) {
      for (size_t i = std::max(kFoldAt, minimum); i < line.size() && i < kMaxLine; ++i)
        if (breakable(line, i)) {
          cut = i;
          break;
        }
    }
    if (cut == std::string_view::npos) {
      if (line.size() <= kMaxLine) break;
      cut = kMaxLine - 1;
      out.append(line.substr(0, cut));
      out += "\r\n ";
      line.remove_prefix(cut);
      first = false;
      continue;
    }
    out.append(line.substr(0, cut));
    out += "\r\n";
    line.remove_prefix(cut);
    first = false;
  }
  out.append(line);
}

// A part's type with the charset label its data was written in (a text
// part without one gets the label its bytes fit) and the other parameters
// its sender gave the type ("method=REQUEST" of an invitation). A message
// part that goes as plain data (SentAsData) goes as
// application/octet-stream, whose parameters those of a mail are not.
std::string TypeOf(TqmAttItem& item, const std::string& type) {
  std::string safe = type;
  const bool asData = LowerCase(type).rfind("message/", 0) == 0 && SentAsData(item);
  if (asData) safe = "application/octet-stream";
  for (char& c : safe)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  const std::string charset = item.CharSet().empty() ? GuessedCharSet(item) : item.CharSet();
  std::string label;
  for (char c : charset)
    if (c > ' ' && c != '"' && c != '\\' && c != ';' && static_cast<unsigned char>(c) < 127) label += c;
  if (!label.empty()) safe += "; charset=\"" + label + "\"";
  // A parameter goes on as written when a header can carry it: printable
  // ASCII only (8-bit bytes would leave the receiver to guess a charset).
  auto printable = [](const std::string& param) {
    for (char c : param)
      if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > 126) return false;
    return !param.empty();
  };
  if (!asData)
    for (const std::string& param : item.TypeParams())
      if (printable(param)) safe += "; " + param;
  return safe;
}

// A file name holding 8-bit bytes goes out in the forms readers decode:
// Q encoded words inside the quotes of "name" (as subjects and names are
// written) and RFC 2231 for "filename". Raw 8-bit bytes in a header would
// leave the receiver to guess their charset.
// A part read from a mail goes on under the name the mail gave it, in
// UTF-8, so that characters the suite's text lacks are not lost.
// A name longer than a line goes in RFC 2231 sections: folded inside its
// quotes it would reach the reader with a blank where the fold was.
std::string NameParam(const std::string& safeName, const std::string& systemName) {
  const bool utf8 = !systemName.empty() && HasHighBytes(systemName);
  const std::string& name = utf8 ? systemName : safeName;
  if (!HasHighBytes(name)) return QuotedParam("name", name);
  const std::string words = "name=" + Quoted(utf8 ? EncodeWords(name, "utf-8") : EncodeWords(name));
  if (words.size() <= kParamLength) return words;
  return utf8 ? ExtendedParam("name", name, "utf-8") : ExtendedParam("name", name);
}

std::string FileNameParam(const std::string& safeName, const std::string& systemName) {
  if (!systemName.empty() && HasHighBytes(systemName)) return ExtendedParam("filename", systemName, "utf-8");
  if (HasHighBytes(safeName)) return ExtendedParam("filename", safeName);
  return QuotedParam("filename", safeName);
}

}  // namespace

std::string MakeBoundary() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> digit(0, 8);
  std::string b;
  for (int i = 0; i < 8; ++i) b += static_cast<char>('0' + digit(random));
  PumpNow();
  return b;
}

TqmCustomEncoder::TqmCustomEncoder(TqmCustomMessage& message, TStream& output)
    : message_(message), output_(output) {
  for (int i = 0; i < message_.Body.Count() && !needQP_; ++i)
    if (message_.Body.Get(i).size() >= 256) needQP_ = true;
}

void TqmCustomEncoder::WriteLine(const std::string& text) {
  buffer_ += text;
  buffer_ += "\r\n";
  if (buffer_.size() >= 65536) {
    output_.WriteText(buffer_);
    buffer_.clear();
  }
}

void TqmCustomEncoder::WriteField(const std::string& text) {
  std::string folded;
  size_t start = 0;
  // A value may hold folds already (encoded words): each line is folded on
  // its own.
  while (true) {
    size_t end = text.find("\r\n", start);
    FoldInto(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start), folded);
    if (end == std::string::npos) break;
    folded += "\r\n";
    start = end + 2;
  }
  WriteLine(folded);
}

std::string TqmCustomEncoder::HeaderSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

std::string TqmCustomEncoder::DisplayName(const std::string& name, bool quote) {
  std::string n = HeaderSafe(name);
  if (message_.CharSet == csISO2022jp && !n.empty() && n[0] == 27)
    return JisHeaderText(n);
  if (HasHighBytes(n)) return EncodeWords(n);
  if (quote && n.find_first_of(".,;:<>()[]@\"\\") != std::string::npos) return Quoted(n);
  return n;
}

std::string TqmCustomEncoder::SubjectText(const std::string& subject) {
  // A subject read from a mail goes on with every character it held.
  if (message_.HasSubjectSource()) return EncodeWords(HeaderSafe(message_.SubjectSource()), "utf-8");
  std::string s = HeaderSafe(subject);
  if (message_.CharSet == csISO2022jp && !s.empty() && s[0] == 27)
    return JisHeaderText(s);
  return EncodeWords(s);
}

void TqmCustomEncoder::WriteOwnHeaders() {
  // Every copy of a standard field goes: the encoder writes its own, and
  // two of one field would leave a reader to guess.
  for (const char* field : kStandardFields) {
    int before;
    do {
      before = message_.Headers.Count();
      message_.Headers.RemoveField(field);
    } while (message_.Headers.Count() != before);
  }
  for (int i = 0; i < message_.Headers.Count(); ++i) {
    std::string line = HeaderSafe(message_.Headers.Get(i));
    if (line.empty()) continue;  // an empty line would end the header block
    WriteField(line);
  }
}

bool TqmCustomEncoder::BodyHasHighBytes() const {
  for (int i = 0; i < message_.Body.Count(); ++i)
    if (HasHighBytes(message_.Body.Get(i))) return true;
  return false;
}

bool TqmCustomEncoder::BodyNeedsQP() const {
  if (needQP_) return true;
  for (int i = 0; i < message_.Body.Count(); ++i)
    if (!FitsSevenBit(message_.Body.Get(i))) return true;
  return false;
}

std::string TqmCustomEncoder::BodyCharsetName() const {
  for (int i = 0; i < message_.Body.Count(); ++i)
    if (HasWindowsBytes(message_.Body.Get(i))) return "windows-1252";
  return "iso-8859-1";
}

bool TqmCustomEncoder::SourceNeedsQP() const {
  if (needQP_ || !FitsSevenBit(message_.BodySource())) return true;
  for (char c : message_.BodySource()) {
    auto u = static_cast<uint8_t>(c);
    if (u >= 127 || (u < 32 && c != '\r' && c != '\n' && c != '\t')) return true;
  }
  return false;
}

std::string TqmCustomEncoder::SourceLabel() const {
  std::string label;
  for (char c : message_.BodyCharSet())
    if (c > ' ' && c != '"' && c != '\\' && c != ';' && static_cast<unsigned char>(c) < 127) label += c;
  return label;
}

void TqmCustomEncoder::WriteTextHeading() {
  if (message_.HasBodySource()) {
    // The body goes on in the charset and the bytes it came with.
    WriteField("Content-Type: text/plain; charset=\"" + SourceLabel() + "\"");
    WriteField(SourceNeedsQP() ? "Content-Transfer-Encoding: quoted-printable" : "Content-Transfer-Encoding: 7bit");
    return;
  }
  bool high = BodyHasHighBytes();
  std::string qpOr7 = BodyNeedsQP() ? "Content-Transfer-Encoding: quoted-printable" : "Content-Transfer-Encoding: 7bit";
  switch (message_.CharSet) {
    case csISO8859:
      WriteField("Content-Type: text/plain; charset=\"" + BodyCharsetName() + "\"");
      WriteField("Content-Transfer-Encoding: quoted-printable");
      break;
    case csUSASCII:
      if (high) {
        WriteField("Content-Type: text/plain; charset=\"" + BodyCharsetName() + "\"");
      } else {
        WriteField("Content-Type: text/plain; charset=\"us-ascii\"");
      }
      WriteField(qpOr7);
      break;
    case csISO2022jp:
      WriteField("Content-Type: text/plain; charset=\"iso-2022-jp\"");
      WriteField(qpOr7);
      break;
  }
}

void TqmCustomEncoder::WriteBodyLines() {
  if (message_.HasBodySource()) {
    const std::string& source = message_.BodySource();
    if (SourceNeedsQP()) {
      std::string text = QPEncodeText(source);
      if (text.size() >= 2) text.resize(text.size() - 2);  // WriteLine ends the last line
      WriteLine(text);
    } else {
      TStringList lines;
      lines.SetText(source);
      for (int i = 0; i < lines.Count(); ++i) WriteLine(lines.Get(i));
    }
    return;
  }
  if (message_.CharSet == csISO8859 || BodyNeedsQP()) {
    TStringList lines;
    std::string text = message_.Body.Text();
    TStringStream in(text);
    TQuotedPrintable qp(in, lines);
    qp.Encode();
    for (int i = 0; i < lines.Count(); ++i) WriteLine(lines.Get(i));
  } else {
    for (int i = 0; i < message_.Body.Count(); ++i) WriteLine(message_.Body.Get(i));
  }
}

void TqmCustomEncoder::Encode() {
  output_.SetPosition(0);
  WriteHeaders();
  {
    // A mail read from UU blocks goes out as MIME like any other: the UU
    // layout can label neither its text's charset nor its parts, and
    // carries 8-bit text and long lines as they stand, which relays strip
    // or refuse. Its blocks are attachments and go as such.
    struct TAsMime {
      TqmCustomMessage& m;
      TMsgEncoding kept;
      explicit TAsMime(TqmCustomMessage& message) : m(message), kept(message.Encoding) { m.Encoding = meMIME; }
      ~TAsMime() { m.Encoding = kept; }
      TAsMime(const TAsMime&) = delete;
      TAsMime& operator=(const TAsMime&) = delete;
    } asMime(message_);
    std::string type = message_.ContentType();
    // A multipart needs a part to close: a message without attachments is
    // one text part whatever it was written as before.
    if (message_.Attachments.Count() == 0 && type != "text/html" && type != "text/rtf") {
      WritePlainLayout();
    } else if (type == "multipart/mixed") {
      WriteMultipartLayout(false);
    } else if (type == "text/plain") {
      if (message_.Attachments.Count() == 0) {
        WritePlainLayout();
      } else {
        WriteSingleAttachmentLayout();
      }
    } else if (type == "text/html" || type == "text/rtf") {
      WriteHtmlRtfLayout(type);
    } else if (type == "multipart/alternative") {
      WriteMultipartLayout(true);
    } else if (message_.Attachments.Count() > 0) {
      WriteSingleAttachmentLayout();
    } else {
      // A type of its own with a body and no attachment: the body as text.
      WritePlainLayout();
    }
  }
  output_.WriteText(buffer_);
  buffer_.clear();
}

void TqmCustomEncoder::WritePlainLayout() {
  WriteTextHeading();
  WriteLine("");
  WriteBodyLines();
}

void TqmCustomEncoder::WriteHtmlRtfLayout(const std::string& type) {
  std::string heading = type == "text/html" ? "Content-Type: text/html" : "Content-Type: text/rtf";
  bool source = message_.HasBodySource();
  if (source)
    heading += "; charset=\"" + SourceLabel() + "\"";
  else if (message_.CharSet != csUSASCII || BodyHasHighBytes())
    heading += "; charset=\"" + BodyCharsetName() + "\"";
  WriteField(heading);
  WriteField("Content-Transfer-Encoding: quoted-printable");
  WriteLine("");
  if (source) {
    buffer_ += QPEncodeText(message_.BodySource());
    return;
  }
  // A body held as its "_htmbody.htm" or "_rtfbody.rtf" attachment is
  // written from there.
  if (message_.Body.Count() == 0 && message_.Attachments.Count() == 1) {
    const auto& bytes = message_.Attachments.Items(0)->Data().Bytes();
    buffer_ += QPEncodeText(std::string_view(bytes.data(), bytes.size()), true);
    return;
  }
  TStringList lines;
  std::string text = message_.Body.Text();
  TStringStream in(text);
  TQuotedPrintable qp(in, lines);
  qp.Encode();
  for (int i = 0; i < lines.Count(); ++i) WriteLine(lines.Get(i));
}

void TqmCustomEncoder::WriteAttachmentData(TqmAttItem& item) {
  const auto& bytes = item.Data().Bytes();
  std::string_view data(bytes.data(), bytes.size());
  switch (SendEncoding(item)) {
    case encBase64: {
      // Lines of 57 bytes (76 letters); the line after the last full one
      // is written even when empty.
      TBase64Encoder encoder(76);
      const size_t block = 57 * 1024;
      for (size_t i = 0; i < data.size(); i += block) {
        encoder.Add(data.substr(i, block), buffer_);
        if (buffer_.size() >= 65536) {
          output_.WriteText(buffer_);
          buffer_.clear();
        }
        PumpSometimes();
      }
      encoder.Finish(buffer_, true);
      break;
    }
    case encQuotedPrintable: {
      std::string text = QPEncodeText(data, true);
      buffer_ += text;
      break;
    }
    default: {
      TStringList lines;
      lines.SetText(data);
      for (int i = 0; i < lines.Count(); ++i) WriteLine(lines.Get(i));
      break;
    }
  }
}

void TqmCustomEncoder::WriteSingleAttachmentLayout() {
  TqmAttItem& item = *message_.Attachments.Items(0);
  std::string lower = LowerCase(item.NamePart());
  bool only = message_.Attachments.Count() == 1;
  bool htmlBody = only && lower == "_htmbody.htm";
  bool rtfBody = only && lower == "_rtfbody.rtf";
  std::string name = SentName(item);
  if (htmlBody) {
    WriteField("Content-Type: " + TypeOf(item, "text/html"));
  } else if (rtfBody) {
    WriteField("Content-Type: " + TypeOf(item, "text/rtf"));
  } else {
    WriteField("Content-Type: " + TypeOf(item, item.ContentType()) + "; " + NameParam(name, SystemNameOf(item)));
  }
  WriteField(std::string("Content-Transfer-Encoding: ") + TransferName(SendEncoding(item)));
  if (!htmlBody && !rtfBody) WriteField("Content-Disposition: attachment; " + FileNameParam(name, SystemNameOf(item)));
  WriteLine("");
  WriteAttachmentData(item);
}

void TqmCustomEncoder::WritePart(TqmAttItem& item, TPartUse use) {
  const std::string name = SentName(item);
  if (use == puAlternative)
    WriteField("Content-Type: " + TypeOf(item, item.ContentType()));
  else
    WriteField("Content-Type: " + TypeOf(item, item.ContentType()) + "; " + NameParam(name, SystemNameOf(item)));
  WriteField(std::string("Content-Transfer-Encoding: ") + TransferName(SendEncoding(item)));
  if (!item.ContentId().empty()) WriteField("Content-ID: " + item.ContentId());
  if (use == puAttachment) WriteField("Content-Disposition: attachment; " + FileNameParam(name, SystemNameOf(item)));
  if (use == puShown) WriteField("Content-Disposition: inline; " + FileNameParam(name, SystemNameOf(item)));
  WriteLine("");
  WriteAttachmentData(item);
}

// The layout, outermost first (a multipart/mixed only when something
// stands beside the body's document):
//
//   multipart/mixed
//     multipart/related          the body's document: the body, or its
//       multipart/alternative      alternatives, and the parts they show
//         text/plain               (the resources right after them)
//         text/html ...
//       image/png  Content-ID
//     multipart/related          a root part and the resources after it
//       text/html
//       image/gif  Content-ID
//     application/pdf            every other part, an attachment
//
// A resource without a root before it goes as a part of its own, still
// with its Content-ID (RFC 2392 finds it anywhere in the mail).
void TqmCustomEncoder::WriteRelatedLayout() {
  TqmAttList& atts = message_.Attachments;
  const int n = atts.Count();
  int altEnd = 0;
  while (altEnd < n && atts.Items(altEnd)->Alternative()) ++altEnd;
  const bool text = message_.Body.Count() > 0;
  int headEnd = altEnd;
  if (text || altEnd > 0)
    while (headEnd < n && atts.Items(headEnd)->Related() == rrResource) ++headEnd;
  const bool document = headEnd > altEnd;  // the body's document shows parts
  const bool alone = document && headEnd == n;
  std::vector<std::string> used;
  // A multipart's heading with a boundary that no enclosing one uses.
  auto open = [&](const char* type) {
    std::string b = MakeBoundary();
    while (std::find(used.begin(), used.end(), b) != used.end()) b = MakeBoundary();
    used.push_back(b);
    WriteField(std::string("Content-Type: ") + type + "; boundary=\"" + b + "\"");
    return b;
  };
  const std::string top = open(alone ? "multipart/related" : "multipart/mixed");
  WriteLine("");
  WriteLine(MailErrorText(SMultipartPreamble));
  WriteLine("");
  if (text || altEnd > 0) {
    WriteLine("--" + top);
    std::string related = top;
    if (document && !alone) {
      related = open("multipart/related");
      WriteLine("");
      WriteLine("--" + related);
    }
    if (altEnd > 0) {
      const std::string alternative = open("multipart/alternative");
      WriteLine("");
      if (text) {
        WriteLine("--" + alternative);
        WriteTextHeading();
        WriteLine("");
        WriteBodyLines();
        WriteLine("");
      }
      for (int i = 0; i < altEnd; ++i) {
        WriteLine("--" + alternative);
        WritePart(*atts.Items(i), puAlternative);
        WriteLine("");
      }
      WriteLine("--" + alternative + "--");
    } else {
      WriteTextHeading();
      WriteLine("");
      WriteBodyLines();
      WriteLine("");
    }
    for (int i = altEnd; i < headEnd; ++i) {
      WriteLine("--" + related);
      WritePart(*atts.Items(i), puShown);
      WriteLine("");
    }
    if (document && !alone) WriteLine("--" + related + "--");
  }
  for (int i = headEnd; i < n;) {
    WriteLine("--" + top);
    TqmAttItem& item = *atts.Items(i);
    int end = i + 1;
    if (item.Related() == rrRoot)
      while (end < n && atts.Items(end)->Related() == rrResource) ++end;
    if (end > i + 1) {
      const std::string related = open("multipart/related");
      WriteLine("");
      for (int k = i; k < end; ++k) {
        WriteLine("--" + related);
        WritePart(*atts.Items(k), puShown);
        WriteLine("");
      }
      WriteLine("--" + related + "--");
    } else {
      WritePart(item, item.Related() == rrResource ? puShown : puAttachment);
      WriteLine("");
    }
    i = end;
  }
  WriteLine("--" + top + "--");
}

// REQUIRES: at least one attachment (the last part closes the multipart).
void TqmCustomEncoder::WriteMultipartLayout(bool alternative) {
  TqmAttList& atts = message_.Attachments;
  if (!alternative) {
    for (int i = 0; i < atts.Count(); ++i)
      if (atts.Items(i)->Related() == rrResource) return WriteRelatedLayout();
  }
  std::string first = atts.Count() > 0 ? LowerCase(atts.Items(0)->NamePart()) : "";
  bool htmlBody = atts.Count() > 0 && message_.Body.Count() == 0 && first == "_htmbody.htm";
  bool rtfBody = atts.Count() > 0 && message_.Body.Count() == 0 && first == "_rtfbody.rtf";
  bool alt = atts.Count() > 0 && atts.Items(0)->Alternative();
  std::string b = MakeBoundary();
  std::string outer;
  WriteField("Content-Type: " + message_.ContentType() + "; boundary=\"" + b + "\"");
  WriteLine("");
  WriteLine(MailErrorText(SMultipartPreamble));
  WriteLine("");
  WriteLine("--" + b);
  if (alt && !alternative) {
    outer = b;
    b = MakeBoundary();
    while (b == outer) b = MakeBoundary();
    WriteField("Content-Type:  multipart/alternative; boundary=\"" + b + "\"");
    WriteField("Content-Transfer-Encoding: 7bit");
    WriteLine("");
    WriteLine("--" + b);
  }
  if (message_.Body.Count() > 0) {
    WriteTextHeading();
    WriteLine("");
    WriteBodyLines();
    WriteLine("");
    WriteLine("--" + b);
  }
  for (int i = 0; i < atts.Count(); ++i) {
    TqmAttItem& item = *atts.Items(i);
    if (i > 0) {
      // The empty line after the previous part's data is the line end that
      // belongs to this boundary; a second one would become data of that
      // part (a text attachment would gain a line end at every save).
      WriteLine("--" + b);
      htmlBody = rtfBody = false;
    }
    bool plain = !(alternative || alt || htmlBody || rtfBody);
    std::string name = SentName(item);
    if (plain) {
      WriteField("Content-Type: " + TypeOf(item, item.ContentType()) + "; " + NameParam(name, SystemNameOf(item)));
    } else {
      WriteField("Content-Type: " + TypeOf(item, item.ContentType()));
    }
    WriteField(std::string("Content-Transfer-Encoding: ") + TransferName(SendEncoding(item)));
    if (!item.ContentId().empty()) WriteField("Content-ID: " + item.ContentId());
    if (plain) WriteField("Content-Disposition: attachment; " + FileNameParam(name, SystemNameOf(item)));
    WriteLine("");
    WriteAttachmentData(item);
    WriteLine("");
    if (i == atts.Count() - 1) {
      WriteLine("--" + b + "--");
      if (alt && !outer.empty()) WriteLine("--" + outer + "--");
    } else if (alt && !atts.Items(i + 1)->Alternative()) {
      alt = false;
      WriteLine("--" + b + "--");
      if (!outer.empty()) b = outer;
    }
  }
}

void TqmMessageEncoder::WriteAddressBlock(const std::string& label, TqmAddressList& list) {
  if (list.Count() == 0) return;
  std::string head = label.back() == ':' ? label : label + ":";
  while (head.size() < 10) head += ' ';
  for (int i = 0; i < list.Count(); ++i) {
    TqmMailAddress* a = list.Items(i);
    std::string line = (i == 0 ? head : std::string(10, ' ')) + DisplayName(a->Name(), true) + " <" +
                       HeaderSafe(a->Address()) + ">";
    if (i + 1 < list.Count()) line += ",";
    WriteField(line);
  }
}

void TqmMessageEncoder::WriteHeaders() {
  WriteField("From:     " + DisplayName(mail_.Sender.Name(), true) + " <" + HeaderSafe(mail_.Sender.Address()) + ">");
  WriteAddressBlock("To", mail_.Recipients);
  WriteAddressBlock("CC", mail_.CC);
  if (mail_.ReturnReceipt) WriteField("Return-Receipt-To: <" + HeaderSafe(mail_.Sender.Address()) + ">");
  if (mail_.Priority == ptLow) WriteField("X-Priority: 5");
  if (mail_.Priority == ptHigh) WriteField("X-Priority: 1");
  WriteOwnHeaders();
  if (!mail_.Subject.empty()) WriteField("Subject: " + SubjectText(mail_.Subject));
  WriteField("Mime-Version: 1.0");
}

void TqmArticleEncoder::WriteHeaders() {
  WriteField("From:     " + DisplayName(article_.Sender.Name(), false) + " <" + HeaderSafe(article_.Sender.Address()) +
            ">");
  WriteField("Newsgroups: " + HeaderSafe(article_.NewsGroups));
  WriteOwnHeaders();
  if (!article_.Subject.empty()) WriteField("Subject:  " + SubjectText(article_.Subject));
  WriteField("Mime-Version: 1.0");
}
