#include "mail/decoder.h"

#include <map>
#include <memory>

#include "mail/codecs.h"
#include "platform/core/strings.h"
#include "platform/os/text_charsets.h"

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Lines joined as text, each with its line end.
std::string JoinLines(const std::vector<std::string>& lines) {
  size_t size = 0;
  for (const auto& l : lines) size += l.size() + 2;
  std::string out;
  out.reserve(size);
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// True for a part its sender marked as an attachment (RFC 2183): it is
// never the body, whether it has a name or not.
bool AttachmentDisposition(const TqmHeaders& headers) {
  return LowerCase(FirstToken(headers.GetRawFieldValue("Content-Disposition"))) == "attachment";
}

// The parameters of a part's type that go on with it: all but those the
// suite reads into the item (charset, name) and the boundary of a
// multipart, which the writer makes anew.
std::vector<std::string> KeptParams(const std::string& rawType) {
  return OtherParams(rawType, {"charset", "name", "boundary"});
}

}  // namespace

TqmCustomDecoder::TqmCustomDecoder(TqmCustomMessage& message, TStream& input) : message_(message) {
  input.SetPosition(0);
  reader_.CopyFrom(input, 0);
  reader_.Reset();
}

void TqmCustomDecoder::SetBody(const std::string& bytes, const std::string& declared) {
  const std::string charset =
      CharsetName(declared).empty() && UndeclaredTextIsUtf8(bytes) ? std::string("utf-8") : declared;
  if (CharsetIsAnsi(charset) || !CharsetKnown(charset)) {
    message_.Body.SetText(bytes);
    return;
  }
  // A charset whose line ends are not single bytes is kept as UTF-8, which
  // holds the same characters and can be read line by line.
  const bool keepsLines = CharsetKeepsLines(charset);
  const std::string label = keepsLines ? CharsetName(charset) : std::string("utf-8");
  const std::string source = keepsLines ? bytes : CharsetToUtf8(charset, bytes);
  message_.Body.SetText(CharsetToAnsi(label, source));
  message_.SetBodySource(label, source);
}

void TqmCustomDecoder::ReadUndeclaredBody(const std::string& charset) {
  if (!CharsetName(charset).empty()) return;
  const std::string text = message_.Body.Text();
  if (UndeclaredTextIsUtf8(text)) SetBody(text, "utf-8");
}

void TqmCustomDecoder::ReadHeaders(TqmHeaders& list) {
  list.Clear();
  std::string line;
  // A header block that runs to the end of the data is a mail without body.
  while (reader_.ReadLine(line) && !line.empty()) list.Add(line);
}

void TqmCustomDecoder::Decode() {
  try {
    if (reader_.Size() == 0) throw EMessageParserError(MailErrorText(SUnableToRetrieveHeaders));
    ReadHeaders(messageHeaders_);
    HeaderStep();
    if (Contains(messageHeaders_.GetFieldValue("MIME-VERSION"), "1.0")) {
      DecodeMime();
    } else {
      DecodeNonMime();
      ReadUndeclaredBody("");
    }
  } catch (const EMessageParserError& e) {
    AttachSource(e.Message());
  }
}

void TqmCustomDecoder::ReadPartHeaders(TqmHeaders& list) {
  list.Clear();
  std::string line;
  while (true) {
    const int64_t at = reader_.Position();
    if (!reader_.ReadLine(line) || line.empty()) return;
    bool closing = false;
    if (DelimiterLevel(line, closing) >= 0) {
      reader_.Rewind(at);
      return;
    }
    list.Add(line);
  }
}

void TqmCustomDecoder::DecodeMime() {
  if (messageHeaders_.GetFieldValue("X-Mailer") == "V Mailsystem R #0001") messageHeaders_.RemoveField("Content-Type");
  std::string t = LowerCase(messageHeaders_.GetFieldValue("Content-type"));
  if (Contains(t, "multipart")) {
    DecodeMultipart();
  } else if (!t.empty() && !Contains(t, "text/")) {
    DecodeSinglePart();
  } else {
    std::string name = GetFileNameParam("name", messageHeaders_.GetRawFieldValue("Content-type"));
    if ((!name.empty() && name != "cc:Mail") || AttachmentDisposition(messageHeaders_)) {
      DecodeSinglePart();
    } else {
      DecodeTextBody();
    }
  }
}

int TqmCustomDecoder::DelimiterLevel(const std::string& line, bool& closing) const {
  if (line.size() < 2 || line[0] != '-' || line[1] != '-') return -1;
  for (int level = static_cast<int>(markers_.size()) - 1; level >= 0; --level) {
    const std::string& marker = markers_[level];
    if (line.compare(0, marker.size(), marker) != 0) continue;
    std::string_view rest = std::string_view(line).substr(marker.size());
    closing = rest.substr(0, 2) == "--";
    if (closing) rest.remove_prefix(2);
    if (rest.find_first_not_of(" \t") == std::string_view::npos) return level;
  }
  closing = false;
  return -1;
}

TqmCustomDecoder::TDelimiter TqmCustomDecoder::ReadToDelimiter(std::vector<std::string>* lines) {
  std::string line;
  while (reader_.ReadLine(line)) {
    bool closing = false;
    int level = DelimiterLevel(line, closing);
    if (level >= 0) {
      if (lines && !lines->empty() && lines->back().empty()) lines->pop_back();
      return {level, closing};
    }
    if (lines) lines->push_back(std::move(line));
  }
  return {};
}

namespace {

// The media type of a part, lower-cased: the given default when the part
// declares none or one without a subtype, as readers take it.
std::string PartType(const std::string& raw, const char* fallback) {
  std::string type = LowerCase(FirstToken(raw));
  size_t slash = type.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return fallback;
  return type;
}

}  // namespace

void TqmCustomDecoder::DecodeMultipart() {
  const std::string raw = messageHeaders_.GetRawFieldValue("Content-Type");
  std::string boundary = GetHeaderParam("boundary", raw);
  if (boundary.empty()) throw EMessageParserError(MailErrorText(SNoBoundary));
  // Its first delimiter must come; the parts are then read as any
  // multipart's.
  markers_.assign(1, "--" + boundary);
  const int64_t start = reader_.Position();
  if (ReadToDelimiter(nullptr).level < 0) throw EMessageParserError(MailErrorText(SNoBoundary));
  reader_.Rewind(start);
  markers_.clear();
  TPlace place;
  place.depth = 0;
  DecodeParts(messageHeaders_, PartType(raw, "multipart/mixed"), place);
  if (message_.Attachments.Count() == 0 && bodyFound_) message_.SetContentType("text/plain");
}

TqmCustomDecoder::TDelimiter TqmCustomDecoder::DecodeEntity(const TqmHeaders& headers, const TPlace& place) {
  std::string type = PartType(headers.GetRawFieldValue("Content-Type"), place.digest ? "message/rfc822" : "text/plain");
  if (type.rfind("multipart/", 0) == 0) return DecodeParts(headers, type, place);
  return DecodeLeaf(headers, type, place);
}

TqmCustomDecoder::TDelimiter TqmCustomDecoder::DecodeParts(const TqmHeaders& headers, const std::string& type,
                                                           const TPlace& place) {
  std::string boundary = GetHeaderParam("boundary", headers.GetRawFieldValue("Content-Type"));
  std::vector<std::string> lines;
  // What is not read as parts is data of its own, never an alternative of
  // the body nor a multipart without its boundary.
  TPlace apart = place;
  apart.alternative = false;
  if (place.depth >= kMaxNesting) {
    // Kept whole, headers and all: a mail of its own, sent on as it came.
    TDelimiter end = ReadToDelimiter(&lines);
    std::vector<std::string> kept;
    if (headers.GetRawFieldValue("MIME-Version").empty()) kept.push_back("MIME-Version: 1.0");
    for (int i = 0; i < headers.Count(); ++i) kept.push_back(headers.Get(i));
    kept.push_back("");
    lines.insert(lines.begin(), kept.begin(), kept.end());
    TqmHeaders typed;
    typed.Add("Content-Type: message/rfc822");
    DecodeLeaf(typed, "message/rfc822", apart, &lines);
    return end;
  }
  if (boundary.empty()) return DecodeLeaf(headers, "application/octet-stream", apart);
  markers_.push_back("--" + boundary);
  const int level = static_cast<int>(markers_.size()) - 1;
  TDelimiter d = ReadToDelimiter(&lines);
  if (d.level != level) {
    // Its boundary never comes: not one part.
    markers_.pop_back();
    DecodeLeaf(headers, "application/octet-stream", apart, &lines);
    return d;
  }
  const bool holdsBody = type == "multipart/alternative" && !bodyFound_;
  const bool related = type == "multipart/related";
  const int first = message_.Attachments.Count();
  TPlace inner;
  inner.depth = place.depth + 1;
  inner.digest = type == "multipart/digest";
  inner.alternative = holdsBody;
  // What a part the root shows is made of serves the root too.
  inner.related = place.related == rrResource ? rrResource : rrNone;
  TqmHeaders partHeaders;
  bool root = true;
  while (d.level == level && !d.closing) {
    PumpSometimes();
    ReadPartHeaders(partHeaders);
    TPlace part = inner;
    if (related) {
      // The first part is the root (RFC 2387): an HTML side of the body's
      // alternative stays one; the other parts are what it shows.
      part.alternative = root && place.alternative;
      part.related = root ? rrRoot : rrResource;
    }
    root = false;
    d = DecodeEntity(partHeaders, part);
  }
  markers_.pop_back();
  // The epilogue after the closing delimiter is no part.
  if (d.level == level) d = ReadToDelimiter(nullptr);
  if (holdsBody && !bodyFound_) {
    // An alternative without a plain side: its parts are plain attachments.
    for (int i = first; i < message_.Attachments.Count(); ++i) message_.Attachments.Items(i)->SetAlternative(false);
  }
  return d;
}

namespace {

// The transfer encoding of a part: the item's Encoding and whether it is UU.
uint8_t TransferEncoding(const std::string& value, bool& uu) {
  std::string e = LowerCase(Trim(value));
  uu = false;
  if (e == "base64") return encBase64;
  if (e.rfind("x-uue", 0) == 0) {
    uu = true;
    return encBase64;
  }
  if (e == "quoted-printable") return encQuotedPrintable;
  return enc7Bit;
}

// The file name a part's headers give: "name" of its type, else "filename"
// of its disposition, read from the values as written (a long RFC 2231 name
// must not be cut before its sections are joined). Only the last part of a
// path counts, as mail programs of the platform send the whole path. utf8
// gets the name with every character, fitted for the disk.
std::string PartFileName(const TqmHeaders& headers, std::string& utf8) {
  std::string name = GetFileNameParam("name", headers.GetRawFieldValue("Content-type"), &utf8);
  if (name.empty()) name = GetFileNameParam("filename", headers.GetRawFieldValue("Content-Disposition"), &utf8);
  utf8 = FitUtf8FileName(LastNamePart(utf8));
  return LastNamePart(name);
}

// "image001.png" for the first picture: the type's major name, the number
// of parts of that major type so far and the type's extension. The name
// of every part the mail gives none, wherever it sits: saved, it opens by
// its extension, and sent on, it says what it holds.
std::string TypeName(const std::string& type, std::map<std::string, int>& counts) {
  std::string lower = LowerCase(type);
  std::string major = lower.substr(0, lower.find('/'));
  std::string ext = ExtensionOfType(lower);
  if (major.empty() || major.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) major = "part";
  std::string number = IntToStr(++counts[major]);
  while (number.size() < 3) number = "0" + number;
  return major + number + (ext.empty() ? std::string() : "." + ext);
}

}  // namespace

void TqmCustomDecoder::NameUnnamed(TqmAttItem& item, const std::string& type, const TPlace& place) {
  // Naming sets a type and an encoding from the name; the part's own stand.
  const std::string contentType = item.ContentType();
  const uint8_t encoding = item.Encoding();
  item.SetFileName(TypeName(type, typeCounts_));
  item.SetAlternative(place.alternative);
  item.SetContentType(contentType);
  item.SetEncoding(encoding);
}

void TqmCustomDecoder::DecodeBodyPart(const TqmHeaders& headers, const std::vector<std::string>& lines) {
  const std::string raw = headers.GetRawFieldValue("Content-Type");
  std::string charset = GetHeaderParam("charset", raw);
  if (LowerCase(charset) == "iso-2022-jp") message_.CharSet = csISO2022jp;
  std::string e = LowerCase(Trim(headers.GetFieldValue("Content-Transfer-Encoding")));
  if (e == "quoted-printable") message_.CharSet = csISO8859;
  message_.Body.Clear();
  if (e == "base64") {
    std::string buffer;
    TBase64Decoder base64;
    for (const auto& l : lines)
      if (!l.empty()) base64.AddLine(l, buffer);
    SetBody(buffer, charset);
  } else if (e == "quoted-printable") {
    SetBody(QPDecodeText(JoinLines(lines)), charset);
  } else if (!CharsetIsAnsi(charset)) {
    SetBody(JoinLines(lines), charset);
  } else {
    for (const auto& l : lines) message_.Body.Add(l);
    ReadUndeclaredBody(charset);
  }
  if (message_.Body.Count() == 0) message_.Body.Add("");
  bodyFound_ = true;
}

TqmCustomDecoder::TDelimiter TqmCustomDecoder::DecodeLeaf(const TqmHeaders& headers, const std::string& type,
                                                          const TPlace& place, std::vector<std::string>* read) {
  try {
    std::vector<std::string> own;
    std::vector<std::string>& lines = read ? *read : own;
    TDelimiter end;
    if (!read) end = ReadToDelimiter(&lines);
    std::string systemName;
    std::string name = PartFileName(headers, systemName);
    if (!bodyFound_ && name.empty() && type == "text/plain" && !AttachmentDisposition(headers)) {
      DecodeBodyPart(headers, lines);
      return end;
    }
    const std::string raw = headers.GetRawFieldValue("Content-type");
    auto item = std::make_unique<TqmAttItem>();
    bool uu = false;
    item->SetEncoding(TransferEncoding(headers.GetFieldValue("Content-Transfer-Encoding"), uu));
    // The type the sender declared wins over a guess from the name.
    item->SetContentType(type);
    if (name.empty()) {
      NameUnnamed(*item, type, place);
    } else {
      const uint8_t encoding = item->Encoding();
      item->SetFileName(name);
      item->SetSystemName(systemName);
      item->SetContentType(type);
      item->SetEncoding(encoding);
    }
    item->SetCharSet(GetHeaderParam("charset", raw));
    item->SetTypeParams(KeptParams(raw));
    item->SetContentId(headers.GetRawFieldValue("Content-ID"));
    item->SetRelated(place.related);
    DecodeData(lines, *item, uu);
    message_.Attachments.Add(item.release());
    return end;
  } catch (const EMessageParserError&) {
    throw;
  } catch (const std::exception&) {
    throw EMessageParserError(MailErrorText(SAttachmentDecodeError));
  }
}

void TqmCustomDecoder::DecodeData(const std::vector<std::string>& lines, TqmAttItem& item, bool uu) {
  std::string data;
  TBase64Decoder base64;
  switch (item.Encoding()) {
    case encBase64:
      for (const auto& l : lines) {
        if (l.empty() || l == ".") continue;
        if (uu) {
          if (IsUUBegin(l) || l == "`" || SameText(l, "end")) continue;
          data += UUDecodeLine(l);
        } else {
          base64.AddLine(l, data);
        }
      }
      break;
    case encQuotedPrintable:
      data = QPDecodeText(JoinLines(lines));
      break;
    default:
      data = JoinLines(lines);
      break;
  }
  item.Data().Clear();
  if (!data.empty()) item.Data().WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  item.Data().SetPosition(0);
}

void TqmCustomDecoder::DecodeSinglePart() {
  std::string p = messageHeaders_.GetFieldValue("Content-type").substr(0, 255);
  if (p.empty()) throw EMessageParserError(MailErrorText(SMissingContentType));
  auto item = std::make_unique<TqmAttItem>();
  try {
    bool uu = false;
    uint8_t encoding = TransferEncoding(messageHeaders_.GetFieldValue("Content-Transfer-Encoding"), uu);
    std::string systemName;
    std::string name = PartFileName(messageHeaders_, systemName);
    if (name.empty()) {
      name = TypeName(FirstToken(p), typeCounts_);
      systemName.clear();
    }
    item->SetFileName(name);
    item->SetSystemName(systemName);
    item->SetContentType(FirstToken(p));
    item->SetEncoding(encoding);
    item->SetCharSet(GetHeaderParam("charset", p));
    item->SetTypeParams(KeptParams(messageHeaders_.GetRawFieldValue("Content-Type")));
    std::vector<std::string> lines;
    std::string line;
    while (reader_.ReadLine(line)) lines.push_back(line);
    DecodeData(lines, *item, uu);
    message_.Attachments.Add(item.release());
  } catch (const EMessageParserError&) {
    throw;
  } catch (const std::exception&) {
    throw EMessageParserError(MailErrorText(SAttachmentDecodeError));
  }
}

void TqmCustomDecoder::DecodeTextBody() {
  std::string p = messageHeaders_.GetFieldValue("Content-Type");
  std::string first = LowerCase(FirstToken(p));
  if (first == "text/html" || first == "text/rtf") message_.SetContentType(first);
  std::string e = LowerCase(messageHeaders_.GetFieldValue("Content-Transfer-Encoding"));
  bool qp = e == "quoted-printable" || Contains(LowerCase(messageHeaders_.GetFieldValue("X-MIME-Autoconverted")),
                                                "quoted-printable");
  bool base64 = e == "base64";
  if (LowerCase(GetHeaderParam("CharSet", p)) == "iso-2022-jp") message_.CharSet = csISO2022jp;
  if (qp) message_.CharSet = csISO8859;
  message_.Body.Clear();
  std::vector<std::string> lines;
  std::string line;
  bool begin = false;
  if (!base64) {
    while (reader_.ReadLine(line)) {
      lines.push_back(line);
      if (IsUUBegin(line) && UUBlockFollows()) {
        begin = true;
        break;
      }
    }
  }
  if (begin) {
    // UU blocks after all: the text is read again as plain text.
    reader_.Reset();
    message_.Body.Clear();
    ReadHeaders(messageHeaders_);
    HeaderStep();
    for (const char* field : {"MIME-VERSION", "CONTENT-TYPE", "CONTENT-TRANSFER-ENCODING"}) {
      messageHeaders_.RemoveField(field);
      message_.Headers.RemoveField(field);
    }
    DecodeNonMime();
    // The text around the blocks is still in the charset its label gave.
    const std::string charset = GetHeaderParam("charset", p);
    if (!CharsetIsAnsi(charset)) SetBody(message_.Body.Text(), charset);
    ReadUndeclaredBody(charset);
    return;
  }
  std::string charset = GetHeaderParam("charset", p);
  if (qp) {
    SetBody(QPDecodeText(JoinLines(lines)), charset);
  } else if (base64) {
    std::string buffer;
    TBase64Decoder base64;
    while (reader_.ReadLine(line))
      if (!line.empty() && line != ".") base64.AddLine(line, buffer);
    SetBody(buffer, charset);
  } else if (!CharsetIsAnsi(charset)) {
    SetBody(JoinLines(lines), charset);
  } else {
    for (const auto& l : lines) message_.Body.Add(l);
    ReadUndeclaredBody(charset);
  }
}

void TqmCustomDecoder::DecodeNonMime() {
  std::string line;
  while (reader_.ReadLine(line)) {
    if (IsUUBegin(line) && UUBlockFollows()) {
      message_.Encoding = meUU;
      DecodeUUBlocks(line);
      return;
    }
    message_.Body.Add(line);
  }
}

bool TqmCustomDecoder::UUBlockFollows() {
  const int64_t start = reader_.Position();
  std::string line;
  bool block = false;
  int dataLines = 0;
  while (reader_.ReadLine(line)) {
    if (SameText(line, "end")) {
      block = dataLines > 0;
      break;
    }
    if (line.empty()) continue;
    if (!IsUULine(line)) break;
    ++dataLines;
    if (line == "`") {
      block = true;
      break;
    }
  }
  reader_.Rewind(start);
  return block;
}

void TqmCustomDecoder::DecodeUUBlocks(std::string line) {
  while (true) {
    auto item = std::make_unique<TqmAttItem>();
    try {
      std::string name = UUFileName(line);
      item->SetFileName(name.empty() ? TypeName("application/octet-stream", typeCounts_) : name);
      std::string data;
      bool ended = false;
      while (reader_.ReadLine(line)) {
        if (line == "`" || SameText(line, "end")) {
          ended = line == "`";
          break;
        }
        if (!line.empty()) data += UUDecodeLine(line);
      }
      if (!data.empty()) item->Data().WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
      item->Data().SetPosition(0);
      message_.Attachments.Add(item.release());
      // Text after the block belongs to the body; its "end" line does not.
      bool next = false;
      bool skipEnd = ended;
      while (reader_.ReadLine(line)) {
        if (skipEnd && SameText(line, "end")) {
          skipEnd = false;
          continue;
        }
        skipEnd = false;
        if (IsUUBegin(line) && UUBlockFollows()) {
          next = true;
          break;
        }
        message_.Body.Add(line);
      }
      if (!next) return;
    } catch (const std::exception&) {
      throw EMessageParserError(MailErrorText(SAttachmentDecodeError));
    }
  }
}

void TqmCustomDecoder::AttachSource(const std::string& error) {
  // The sender's words: everything after the mail's header block.
  try {
    std::string text, line;
    reader_.Reset();
    while (reader_.ReadLine(line) && !line.empty()) {
    }
    while (reader_.ReadLine(line)) text += line + "\r\n";
    message_.UnreadBody.SetText(UndeclaredTextIsUtf8(text) ? CharsetToAnsi("utf-8", text) : text);
  } catch (const std::exception&) {
    message_.UnreadBody.Clear();
  }
  message_.Body.Add("The following error has been occured while processing the message:");
  message_.Body.Add(error);
  message_.Body.Add("The original message will be stored as an attachment");
  try {
    auto item = std::make_unique<TqmAttItem>();
    item->SetFileName("original.eml");
    item->SetContentType("message/rfc822");
    item->SetEncoding(enc7Bit);
    reader_.SetPosition(0);
    item->Data().CopyFrom(reader_, 0);
    item->Data().SetPosition(0);
    message_.Attachments.Add(item.release());
  } catch (const std::exception&) {
    // The explanation stands without the attachment.
  }
}
