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

std::string CountName(const char* prefix, int count) { return prefix + IntToStr(count); }

}  // namespace

TqmCustomDecoder::TqmCustomDecoder(TqmCustomMessage& message, TStream& input) : message_(message) {
  input.SetPosition(0);
  reader_.CopyFrom(input, 0);
  reader_.Reset();
}

bool TqmCustomDecoder::IsMarker(const std::string& line) const {
  if (line.compare(0, marker_.size(), marker_) != 0) return false;
  std::string_view rest = std::string_view(line).substr(marker_.size());
  if (rest.substr(0, 2) == "--") rest.remove_prefix(2);
  for (char c : rest)
    if (c != ' ' && c != '\t') return false;
  return true;
}

void TqmCustomDecoder::SetBody(const std::string& bytes, const std::string& charset) {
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
    }
  } catch (const EMessageParserError& e) {
    AttachSource(e.Message());
  }
}

void TqmCustomDecoder::DecodeMime() {
  if (messageHeaders_.GetFieldValue("X-Mailer") == "V Mailsystem R #0001") messageHeaders_.RemoveField("Content-Type");
  std::string t = LowerCase(messageHeaders_.GetFieldValue("Content-type"));
  if (Contains(t, "multipart/alternative")) {
    alternative_ = true;
    DecodeMultipart();
  } else if (Contains(t, "multipart")) {
    DecodeMultipart();
  } else if (!t.empty() && !Contains(t, "text/")) {
    DecodeSinglePart();
  } else {
    std::string name = GetFileNameParam("name", messageHeaders_.GetRawFieldValue("Content-type"));
    if (!name.empty() && name != "cc:Mail") {
      DecodeSinglePart();
    } else {
      DecodeTextBody();
    }
  }
}

void TqmCustomDecoder::DecodeMultipart() {
  std::string boundary = GetHeaderParam("Boundary", messageHeaders_.GetFieldValue("Content-Type"));
  if (boundary.empty()) throw EMessageParserError(MailErrorText(SNoBoundary));
  marker_ = "--" + boundary;
  std::string line;
  while (true) {
    if (!reader_.ReadLine(line)) throw EMessageParserError(MailErrorText(SNoBoundary));
    if (TrimRight(line) == marker_) break;
  }
  DecodeFirstPart();
  DecodeParts();
}

void TqmCustomDecoder::ReadPartLines(std::vector<std::string>& lines, std::string& lastLine) {
  lines.clear();
  lastLine.clear();
  std::string line;
  while (reader_.ReadLine(line)) {
    if (IsMarker(line)) {
      lastLine = TrimRight(line);
      break;
    }
    lines.push_back(line);
  }
  // The line end before a boundary belongs to the boundary.
  if (!lastLine.empty() && !lines.empty() && lines.back().empty()) lines.pop_back();
}

void TqmCustomDecoder::DecodeFirstPart() {
  ReadHeaders(partHeaders_);
  std::string p = partHeaders_.GetFieldValue("Content-Type");
  if (LowerCase(GetHeaderParam("CharSet", p)) == "iso-2022-jp") message_.CharSet = csISO2022jp;
  if (Contains(LowerCase(p), "multipart/alternative")) {
    inAlternative_ = true;
    outerMarker_ = marker_;
    std::string boundary = GetHeaderParam("boundary", p);
    if (boundary.empty()) throw EMessageParserError(MailErrorText(SNoBoundary));
    marker_ = "--" + boundary;
    std::string line;
    while (true) {
      if (!reader_.ReadLine(line)) throw EMessageParserError(MailErrorText(SNoBoundary));
      if (TrimRight(line) == marker_) break;
    }
    ReadHeaders(partHeaders_);
  }
  std::string e = LowerCase(partHeaders_.GetFieldValue("Content-Transfer-Encoding"));
  if (e == "base64" && message_.CharSet != csISO2022jp) {
    partHeaders_.Add("Content-Transfer-Encoding: Base64");
    return;
  }
  message_.Body.Clear();
  if (e == "quoted-printable") message_.CharSet = csISO8859;
  std::vector<std::string> lines;
  std::string last;
  ReadPartLines(lines, last);
  std::string charset = GetHeaderParam("charset", partHeaders_.GetFieldValue("Content-Type"));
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
  }
  if (message_.Body.Count() == 0) message_.Body.Add("");
  // A mail that ends inside its last part (the closing boundary never
  // came) ends that part at the end of the data, as readers take it.
  if (last == marker_ + "--" || reader_.EndOfData()) {
    if (inAlternative_ && !reader_.EndOfData()) {
      // The alternatives end here; the outer parts go on.
      inAlternative_ = false;
      marker_ = outerMarker_;
      if (SkipToMarker()) return;
    }
    message_.SetContentType(FirstToken(partHeaders_.GetFieldValue("Content-Type")));
    std::string skip;
    while (reader_.ReadLine(skip)) {
    }
  }
}

bool TqmCustomDecoder::SkipToMarker() {
  std::string line;
  while (reader_.ReadLine(line))
    if (IsMarker(line)) return TrimRight(line) != marker_ + "--";
  return false;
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

}  // namespace

void TqmCustomDecoder::DecodeParts() {
  if (reader_.EndOfData()) return;
  bool done = false;
  while (!done) {
    PumpSometimes();
    if (message_.Body.Count() > 0 || message_.Attachments.Count() > 0) ReadHeaders(partHeaders_);
    done = !DecodePart(alternative_ || inAlternative_, 0);
    if (done && inAlternative_) {
      inAlternative_ = false;
      marker_ = outerMarker_;
      done = !SkipToMarker();
    }
  }
}

namespace {

// Parts inside a multipart part (the pictures of an HTML mail) nest at most
// this deep; deeper ones are kept undecoded as one part each.
const int kMaxNesting = 8;

// "image001.png" for the first picture: the type's major name, the number
// of parts of that major type so far and the type's extension. A name for
// a part of a nested multipart that gives none.
std::string TypeName(const std::string& type, std::map<std::string, int>& counts) {
  std::string lower = LowerCase(type);
  std::string major = lower.substr(0, lower.find('/'));
  std::string minor = lower.find('/') == std::string::npos ? std::string() : lower.substr(lower.find('/') + 1);
  std::string ext = minor == "html" ? "htm" : minor == "jpeg" ? "jpg" : minor == "plain" ? "txt" : minor;
  for (char& c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
  if (major.empty() || major.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) major = "part";
  std::string number = IntToStr(++counts[major]);
  while (number.size() < 3) number = "0" + number;
  return major + number + (ext.empty() ? std::string() : "." + ext.substr(0, 16));
}

}  // namespace

bool TqmCustomDecoder::DecodePart(bool alternativeSide, int depth) {
  try {
    std::string p = partHeaders_.GetFieldValue("Content-type").substr(0, 255);
    if (p.empty()) p = "text/plain";
    std::string type = FirstToken(p);
    std::string boundary = GetHeaderParam("boundary", partHeaders_.GetFieldValue("Content-type"));
    if (LowerCase(type).rfind("multipart/", 0) == 0 && !boundary.empty() && depth < kMaxNesting) {
      // Its parts become attachments of their own (the HTML side of an
      // alternative and its pictures); then the enclosing parts go on.
      const std::string enclosing = marker_;
      marker_ = "--" + boundary;
      bool more = SkipToMarker();
      while (more) {
        PumpSometimes();
        ReadHeaders(partHeaders_);
        more = DecodePart(false, depth + 1);
      }
      marker_ = enclosing;
      return !reader_.EndOfData() && SkipToMarker();
    }
    auto item = std::make_unique<TqmAttItem>();
    bool uu = false;
    uint8_t encoding = TransferEncoding(partHeaders_.GetFieldValue("Content-Transfer-Encoding"), uu);
    std::string systemName;
    std::string name = PartFileName(partHeaders_, systemName);
    bool alternative = name.empty() && alternativeSide;
    if (name.empty()) {
      name = depth > 0 ? TypeName(type, typeCounts_)
                       : CountName(alternative ? "_alt." : "att.", message_.Attachments.Count());
      systemName.clear();
    }
    item->SetFileName(name);
    item->SetSystemName(systemName);
    item->SetAlternative(alternative);
    // The type the sender declared wins over a guess from the name.
    item->SetContentType(type);
    item->SetEncoding(encoding);
    item->SetCharSet(GetHeaderParam("charset", p));
    std::vector<std::string> lines;
    std::string last;
    ReadPartLines(lines, last);
    DecodeData(lines, *item, uu);
    message_.Attachments.Add(item.release());
    return last != marker_ + "--" && !reader_.EndOfData();
  } catch (const EMessageParserError&) {
    throw;
  } catch (const std::exception&) {
    throw EMessageParserError(MailErrorText(SAttachmentDecodeError));
  }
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
      name = CountName("att.", message_.Attachments.Count());
      systemName.clear();
    }
    item->SetFileName(name);
    item->SetSystemName(systemName);
    item->SetContentType(FirstToken(p));
    item->SetEncoding(encoding);
    item->SetCharSet(GetHeaderParam("charset", p));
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
      item->SetFileName(name.empty() ? CountName("att.", message_.Attachments.Count()) : name);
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
