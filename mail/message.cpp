/*
 * Keeps a mail or news message in memory and moves it between that form, streams and files. Saving
 * and loading run through an encoder or decoder built for the one call; ParseHeaders turns raw
 * header lines into sender, recipients or newsgroups, and subject. Source bytes of the body and
 * subject are kept beside the code page text with a snapshot of that text, and count only while
 * the two still agree. Address and attachment lists own their items and copy them one by one. A
 * list message enters its owner's list when constructed and leaves it when destroyed.
 */
#include "mail/message.h"

#include <algorithm>

#include "mail/codecs.h"
#include "mail/decoder.h"
#include "mail/encoder.h"
#include "mail/mail_utils.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/text_charsets.h"

std::function<bool(std::string& name, std::string& address)> TqmMailAddress::EditHook;

void TqmMailAddress::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TqmMailAddress*>(source)) {
    name_ = other->name_;
    address_ = other->address_;
    return;
  }
  TPersistent::Assign(source);
}

// The hook works on copies, so a refused edit leaves both parts as they were. Without a hook the
// answer is false.
bool TqmMailAddress::Edit() {
  if (!EditHook) return false;
  std::string name = name_, address = address_;
  if (!EditHook(name, address)) return false;
  SetName(name);
  SetAddress(address);
  return true;
}

// The test comes before the cast: -1 turned into size_t would be a huge index.
TqmMailAddress* TqmAddressList::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

// Takes ownership: the pointer goes straight into an owning one, so the caller must not delete it
// or add it twice.
void TqmAddressList::Add(TqmMailAddress* address) { items_.emplace_back(address); }

TqmMailAddress* TqmAddressList::AddAddress(const std::string& address, const std::string& name) {
  auto* a = new TqmMailAddress;
  a->SetAddress(address);
  a->SetName(name);
  Add(a);
  return a;
}

void TqmAddressList::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TqmAddressList*>(source);
  if (!other) return TPersistent::Assign(source);
  // Without this test Clear would empty the source before it is copied.
  if (other == this) return;
  Clear();
  for (const auto& a : other->items_) AddAddress(a->Address(), a->Name());
}

void TqmAttItem::SetFileName(const std::string& fileName) {
  // A name longer than 255 characters gives way as a saved file's does
  // (FitAnsiFileName): the stem is shortened and the extension kept, so
  // that the type it names goes with it.
  const size_t cut = fileName.find_last_of("\\/:");
  const std::string_view name = std::string_view(fileName).substr(cut == std::string::npos ? 0 : cut + 1);
  // Only the last part is measured and shortened. With a folder of 10 characters and a name of
  // 300, the first 310 - 300 = 10 characters stay and the 300 go through FitAnsiFileName.
  fileName_ = name.size() <= 255 ? fileName
                                 : fileName.substr(0, fileName.size() - name.size()) + FitAnsiFileName(name);
  systemName_.clear();  // it stood for the name before
  // An empty name leaves the content type, its parameters and the encoding as they are.
  if (fileName_.empty()) return;
  typeParams_.clear();  // they belonged to the type the name replaces
  contentType_ = MimeTypeOfFile(fileName_);
  std::string upper = UpperCase(contentType_);
  if (upper == "TEXT/PLAIN" || upper == "TEXT/RTF" || upper == "TEXT/HTML") {
    encoding_ = encQuotedPrintable;
  } else if (upper == "MESSAGE/RFC822") {
    // MIME allows no base64 or quoted-printable around a whole message, so this type must not fall
    // to the base64 branch.
    encoding_ = enc7Bit;
  } else {
    encoding_ = encBase64;
  }
}

// The colon counts as a separator too: "C:a.txt" gives "a.txt". A name that ends in a separator
// gives an empty part.
std::string TqmAttItem::NamePart() const {
  size_t cut = fileName_.find_last_of("\\/:");
  return cut == std::string::npos ? fileName_ : fileName_.substr(cut + 1);
}

void TqmAttItem::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TqmAttItem*>(source);
  if (!other) return TPersistent::Assign(source);
  if (other == this) return;
  data_.Clear();
  if (!other->data_.Bytes().empty())
    data_.WriteBuffer(other->data_.Bytes().data(), static_cast<int32_t>(other->data_.Bytes().size()));
  // Writing leaves the position behind the last byte; readers of the copy are to start at the
  // first.
  data_.SetPosition(0);
  contentType_ = other->contentType_;
  encoding_ = other->encoding_;
  fileName_ = other->fileName_;
  charSet_ = other->charSet_;
  typeParams_ = other->typeParams_;
  alternative_ = other->alternative_;
  contentId_ = other->contentId_;
  related_ = other->related_;
  systemName_ = other->systemName_;
}

void TqmAttItem::SetContentId(const std::string& id) {
  const std::string trimmed = Trim(id);
  // Cleared before the checks, so a refused id leaves none at all, not the former one. An id is
  // taken whole or not at all; no characters are dropped from it.
  contentId_.clear();
  // The id goes into a header line as it stands: a blank, a control byte
  // or an 8-bit byte there would change or break the field.
  if (trimmed.size() > 250) return;
  for (char c : trimmed)
    if (c <= ' ' || static_cast<unsigned char>(c) > 126) return;
  contentId_ = trimmed;
}

TqmAttItem* TqmAttList::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

void TqmAttList::Add(TqmAttItem* item) { items_.emplace_back(item); }

// The item stays in a local owner until its data is read: when the file cannot be opened or read,
// the item is freed and the list is unchanged.
TqmAttItem* TqmAttList::AddFile(const std::string& path) {
  auto item = std::make_unique<TqmAttItem>();
  item->SetFileName(path);
  // A name the suite's text cannot show holds escapes of its bytes: the
  // name goes out as it stands on the disk (UTF-8), the name the user sees.
  const std::string last = LastNamePart(path);
  const std::string onDisk = FileNameToUtf8(last);
  // Must follow SetFileName, which clears the system name. The name on the disk is taken only if a
  // conversion from UTF-8 to UTF-8 leaves it unchanged.
  if (HasFileNameEscape(last) && CharsetToUtf8("utf-8", onDisk) == onDisk) item->SetSystemName(onDisk);
  TFileStream file(path, fmOpenRead | fmShareDenyWrite);
  item->Data().CopyFrom(file, 0);
  item->Data().SetPosition(0);
  Add(item.get());
  // Released only after Add has taken it, so a failure to grow the list still frees the item.
  // Nothing that can raise may stand between the two calls, since both own the item there.
  return item.release();
}

void TqmAttList::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TqmAttList*>(source);
  if (!other) return TPersistent::Assign(source);
  if (other == this) return;
  Clear();
  for (const auto& a : other->items_) {
    auto* copy = new TqmAttItem;
    copy->Assign(a.get());
    Add(copy);
  }
}

namespace {

bool StartsWithText(const std::string& line, const std::string& prefix) {
  return line.size() >= prefix.size() && SameText(std::string_view(line).substr(0, prefix.size()), prefix);
}

// An empty line is no continuation, so the blank line after the headers also ends a folded field.
bool IsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The colon keeps a short name from matching a longer one: "To:" does not match "Total: 5", though
// "To" would.
std::string WithColon(const std::string& name) {
  return !name.empty() && name.back() == ':' ? name : name + ":";
}

// Splits at commas outside double quotes and angle brackets.
void SplitAddresses(const std::string& value, TStrings& list) {
  std::string item;
  bool quoted = false;
  int angle = 0;
  auto flush = [&] {
    std::string t = Trim(item);
    // Empty items, as between two commas, add nothing. Decoding comes after the split, so a comma
    // hidden in an encoded word does not divide an address.
    if (!t.empty()) list.Add(DecodeWords(t).substr(0, 255));
    item.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // An escaped pair is copied whole, so that \" does not end the quoted part. A backslash at the
    // very end is an ordinary character.
    if (quoted && c == '\\' && i + 1 < value.size()) {
      item += c;
      item += value[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    // A stray ">" must not take the depth below zero: commas split only at exactly 0, so the rest
    // of the value would stay in one piece.
    if (!quoted && c == '>' && angle > 0) --angle;
    if (c == ',' && !quoted && angle == 0) {
      flush();
      continue;
    }
    item += c;
  }
  flush();
}

}  // namespace

// Gives the first field of that name, unfolded but not decoded: "Subject: a" followed by a tab and
// "b" gives "a b". A missing field and an empty one both give an empty string.
std::string TqmHeaders::GetRawFieldValue(const std::string& name) const {
  std::string field = WithColon(name);
  for (int i = 0; i < Count(); ++i) {
    std::string line = Get(i);
    if (!StartsWithText(line, field)) continue;
    std::string value = Trim(std::string_view(line).substr(field.size()));
    for (int j = i + 1; j < Count(); ++j) {
      std::string next = Get(j);
      if (!IsContinuation(next)) break;
      std::string more = Trim(next);
      // A continuation of blanks alone adds nothing, but the lines after it still belong to the
      // field.
      if (more.empty()) continue;
      value += " ";
      value += more;
    }
    return Trim(value);
  }
  return {};
}

std::string TqmHeaders::GetFieldValue(const std::string& name) const {
  std::string value = GetRawFieldValue(name);
  std::string field = WithColon(name);
  // These two go out undecoded and at full length, so a long boundary or file name in Content-Type
  // is not cut.
  if (SameText(field, "Content-Type:") || SameText(field, "X-UIDL:")) return value;
  // Decoded before it is cut, so that no encoded word is cut in half.
  return DecodeWords(value).substr(0, 255);
}

// One value for each occurrence, in header order. Unlike GetRawFieldValue it keeps the blank after
// the colon, so callers have to trim.
std::vector<std::string> TqmHeaders::GetRawFieldValues(const std::string& name) const {
  std::vector<std::string> values;
  std::string field = WithColon(name);
  for (int i = 0; i < Count(); ++i) {
    std::string line = Get(i);
    if (!StartsWithText(line, field)) continue;
    std::string value = line.substr(field.size());
    for (int j = i + 1; j < Count() && IsContinuation(Get(j)); ++j) value += " " + Trim(Get(j));
    values.push_back(value);
  }
  return values;
}

void TqmHeaders::GetFieldList(const std::string& name, TStrings& list) const {
  list.Clear();
  for (const std::string& value : GetRawFieldValues(name)) SplitAddresses(value, list);
}

void TqmHeaders::RemoveField(const std::string& name) {
  std::string field = WithColon(name);
  for (int i = 0; i < Count(); ++i) {
    if (!StartsWithText(Get(i), field)) continue;
    // Delete moves the following lines up, so i already stands at the next one and must not
    // advance. Only the first field of the name goes, with its continuations.
    Delete(i);
    while (i < Count() && IsContinuation(Get(i))) Delete(i);
    return;
  }
}

void TqmHeaders::CutAtBlankLine() {
  // The blank line goes too, and lines are deleted from the end so that i stays valid. Without an
  // empty line nothing changes; a line of blanks does not count as empty.
  for (int i = 0; i < Count(); ++i)
    if (Get(i).empty()) {
      while (Count() > i) Delete(Count() - 1);
      return;
    }
}

TqmCustomMessage::TqmCustomMessage(TComponent* owner) : TComponent(owner) {}

// The type is worked out afresh from encoding, attachments and body, and the first case that fits
// wins. The stored type counts only for a body without attachments.
std::string TqmCustomMessage::ContentType() {
  auto lowerName = [](TqmAttItem* a) { return LowerCase(a->NamePart()); };
  int n = Attachments.Count();
  std::string result;
  if (Encoding == meUU) {
    result = "";
  } else if (n > 0 && [&] {
               // One attachment that is not an alternative rules this type out. The count is
               // tested first, since with no attachments this loop would answer true.
               for (int i = 0; i < n; ++i)
                 if (!Attachments.Items(i)->Alternative()) return false;
               return true;
             }()) {
    result = "multipart/alternative";
  } else if (n == 1 && Body.Count() == 0 && lowerName(Attachments.Items(0)) == "_rtfbody.rtf") {
    // A lone attachment of this name with an empty body stands for the message text, so the type
    // is fixed here and not asked of the attachment.
    result = "text/rtf";
  } else if (n == 1 && Body.Count() == 0 && lowerName(Attachments.Items(0)) == "_htmbody.htm") {
    result = "text/html";
  } else if (Body.Count() == 0) {
    result = n == 1 ? Attachments.Items(0)->ContentType() : n == 0 ? "text/plain" : "multipart/mixed";
  } else if (n > 0) {
    result = "multipart/mixed";
  } else if (storedType_.empty() || storedType_.rfind("multipart/", 0) == 0) {
    // A body alone is one text part: a multipart without parts is no mail
    // a reader takes.
    result = "text/plain";
  } else {
    result = storedType_;
  }
  return result;
}

// Lower case matters: ContentType looks for the prefix "multipart/" exactly as written.
void TqmCustomMessage::SetContentType(const std::string& type) { storedType_ = LowerCase(type).substr(0, 255); }

void TqmCustomMessage::SetAttachments(TqmAttList& list) {
  Attachments.Assign(&list);
  storedType_ = Attachments.Count() == 0 ? "text/plain" : "multipart/mixed";
}

// Call it after Body is filled, because the snapshot is taken from Body as it stands now.
void TqmCustomMessage::SetBodySource(const std::string& charset, const std::string& bytes) {
  bodyCharSet_ = charset;
  bodySource_ = bytes;
  bodyText_ = Body.Text();
}

// Any change to Body makes the source bytes stale without a call to drop them. Putting back the
// same text makes them count again.
bool TqmCustomMessage::HasBodySource() const { return !bodyCharSet_.empty() && Body.Text() == bodyText_; }

void TqmCustomMessage::Validate() {
  if (Sender.Address().empty()) throw EMessageError(MailErrorText(SSenderRequired));
}

void TqmCustomMessage::Clear() {
  Body.Clear();
  UnreadBody.Clear();
  Attachments.Clear();
  Sender.Clear();
  Headers.Clear();
  Subject.clear();
  Encoding = meMIME;
  CharSet = csUSASCII;
  storedType_.clear();
  // If the source and its snapshot stayed, a later body with the same text would bring the old
  // bytes back.
  bodyCharSet_.clear();
  bodySource_.clear();
  bodyText_.clear();
  subjectSource_.clear();
  subjectText_.clear();
}

void TqmCustomMessage::ParseSubject(const TqmHeaders& headers) {
  // Whole, however long: the mail file keeps it, and only a display that
  // holds less cuts it.
  const std::string raw = headers.GetRawFieldValue("Subject");
  // Without a subject field the present Subject stays.
  if (raw.empty()) return;
  Subject = DecodeWords(raw);
  const std::string utf8 = DecodeWordsUtf8(raw);
  // The UTF-8 form is kept only when the code page form does not lead back to it, as when the
  // subject holds a character the code page lacks.
  if (utf8 != AnsiToUtf8(Subject)) SetSubjectSource(utf8);
}

// Set Subject first: the source is tied to its present value, and a later change of Subject
// switches it off.
void TqmCustomMessage::SetSubjectSource(const std::string& utf8) {
  subjectSource_ = utf8;
  subjectText_ = Subject;
}

bool TqmCustomMessage::HasSubjectSource() const { return !subjectSource_.empty() && Subject == subjectText_; }

void TqmCustomMessage::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TqmCustomMessage::LoadFromFile(const std::string& fileName) {
  // Emptied before the file is opened, so a failed open leaves an empty message, not the old one.
  Clear();
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

std::string TqmCustomMessage::SaveAttachment(int index, const std::string& folder) {
  TqmAttItem* item = Attachments.Items(index);
  const auto& bytes = item->Data().Bytes();
  // Only the last part of the name counts: a name from a received mail
  // must not reach outside the folder. The name the mail gave wins over the
  // suite's reading of it (it keeps the characters the code page lacks).
  const std::string name = item->SystemName().empty() ? FileNameToUtf8(SafeAttachmentName(FitAnsiFileName(item->NamePart())))
                                                      : SafeAttachmentName(item->SystemName());
  // The name used may differ from the one asked for: if "a.txt" is taken, "a (2).txt" is tried
  // next. The caller gets it back in the suite's text, behind the folder as it was passed in.
  const std::string used = WriteNewNativeFile(ResolveFileName(IncludeBackslash(folder)), name,
                                              std::string_view(bytes.data(), bytes.size()));
  return IncludeBackslash(folder) + FileNameFromUtf8(used);
}

void TqmCustomMessage::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TqmCustomMessage*>(source);
  if (!other) return TComponent::Assign(source);
  if (other == this) return;
  Sender.Assign(&other->Sender);
  Subject = other->Subject;
  Encoding = other->Encoding;
  CharSet = other->CharSet;
  Headers.Assign(&other->Headers);
  Body.Assign(&other->Body);
  UnreadBody.Assign(&other->UnreadBody);
  // Source and snapshot are copied as they are, not set anew through SetBodySource, so a source
  // already stale stays stale in the copy.
  bodyCharSet_ = other->bodyCharSet_;
  bodySource_ = other->bodySource_;
  bodyText_ = other->bodyText_;
  subjectSource_ = other->subjectSource_;
  subjectText_ = other->subjectText_;
  Attachments.Assign(&other->Attachments);
  storedType_ = other->storedType_;
  SetTag(other->Tag());
}

void TqmCustomMessage::Loaded() {
  TComponent::Loaded();
  // In the designer only the file names matter; the files are read when the program runs. One that
  // cannot be opened then raises.
  if (IsDesigning()) return;
  for (int i = 0; i < Attachments.Count(); ++i) {
    TqmAttItem* item = Attachments.Items(i);
    if (item->FileName().empty()) continue;
    TFileStream file(item->FileName(), fmOpenRead | fmShareDenyWrite);
    // Old data must go first, or the file's bytes would mix with it.
    item->Data().Clear();
    item->Data().CopyFrom(file, 0);
    item->Data().SetPosition(0);
  }
}

// One address in any of the three lists is enough, so a message with only BCC passes. Entries with
// an empty address do not count.
void TqmMessage::Validate() {
  TqmCustomMessage::Validate();
  for (TqmAddressList* list : {&Recipients, &CC, &BCC})
    for (int i = 0; i < list->Count(); ++i)
      if (!list->Items(i)->Address().empty()) return;
  throw EMessageError(MailErrorText(SRecipientRequired));
}

void TqmMessage::SaveToStream(TStream& stream) {
  TqmMessageEncoder encoder(*this, stream);
  encoder.Encode();
}

void TqmMessage::LoadFromStream(TStream& stream) {
  TqmMessageDecoder decoder(*this, stream);
  decoder.Decode();
}

void TqmMessage::Clear() {
  TqmCustomMessage::Clear();
  Recipients.Clear();
  CC.Clear();
  BCC.Clear();
  Priority = ptNormal;
  ReturnReceipt = false;
}

void TqmMessage::ParseHeaders(TqmHeaders& headers) {
  ParseMailAddress(headers.GetFieldValue("FROM"), Sender);
  struct {
    const char* name;
    TqmAddressList* list;
  } lists[] = {{"TO", &Recipients}, {"CC", &CC}, {"BCC", &BCC}};
  for (auto& l : lists) {
    // Each address stands once, however often the headers are parsed.
    l.list->Clear();
    std::vector<std::pair<std::string, std::string>> boxes;
    // All fields of the same name add to one list. The raw value is used so that names are decoded
    // only after the addresses are told apart.
    for (const std::string& value : headers.GetRawFieldValues(l.name)) ParseMailAddressList(value, boxes);
    for (const auto& [name, address] : boxes) l.list->AddAddress(address, name);
  }
  ParseSubject(headers);
  std::string priority = headers.GetFieldValue("X-Priority");
  // The value must match exactly: "2", "1 (Highest)" and a missing field all give normal.
  Priority = priority == "1" ? ptHigh : priority == "5" ? ptLow : ptNormal;
  if (!headers.GetFieldValue("Return-receipt-to").empty()) ReturnReceipt = true;
  if (&headers != &Headers) Headers.Assign(&headers);
}

// An article has no recipients, priority or receipt, so those keep their values here; the base
// class copies what both kinds share.
void TqmMessage::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TqmMessage*>(source)) {
    if (other == this) return;
    Recipients.Assign(&other->Recipients);
    CC.Assign(&other->CC);
    BCC.Assign(&other->BCC);
    Priority = other->Priority;
    ReturnReceipt = other->ReturnReceipt;
  } else if (auto* article = dynamic_cast<TqmArticle*>(source)) {
    Headers.Assign(&article->Headers);
  }
  TqmCustomMessage::Assign(source);
}

// Checks sender, newsgroups and subject in that order and raises for the first that is missing.
void TqmArticle::Validate() {
  TqmCustomMessage::Validate();
  if (NewsGroups.empty()) throw EMessageError(MailErrorText(SNewsgroupRequired));
  if (Subject.empty()) throw EMessageError(MailErrorText(SSubjectRequired));
}

void TqmArticle::SaveToStream(TStream& stream) {
  TqmArticleEncoder encoder(*this, stream);
  encoder.Encode();
}

void TqmArticle::LoadFromStream(TStream& stream) {
  TqmArticleDecoder decoder(*this, stream);
  decoder.Decode();
}

void TqmArticle::Clear() {
  TqmCustomMessage::Clear();
  NewsGroups.clear();
}

void TqmArticle::ParseHeaders(TqmHeaders& headers) {
  ParseMailAddress(headers.GetFieldValue("FROM"), Sender);
  // A missing field gives an empty string, so these values are overwritten each time, while
  // ParseSubject keeps the old subject.
  Path = headers.GetFieldValue("PATH");
  NewsGroups = headers.GetFieldValue("NEWSGROUPS");
  MessageID = headers.GetFieldValue("MESSAGE-ID");
  ParseSubject(headers);
  if (&headers != &Headers) Headers.Assign(&headers);
}

void TqmArticle::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TqmArticle*>(source)) NewsGroups = other->NewsGroups;
  TqmCustomMessage::Assign(source);
}

TqmListMessage::TqmListMessage(TComponent* owner) : TqmMessage(owner) {
  list_ = dynamic_cast<TqmMessageList*>(owner);
  // A null owner fails the cast too. The check comes before the message is entered, so a failed
  // construction leaves nothing in the list.
  if (!list_) throw EComponentError("Owner of TqmListMessage must be TqmMessageList");
  list_->items_.push_back(this);
}

TqmListMessage::~TqmListMessage() {
  if (list_) std::erase(list_->items_, this);
}

// The messages must go while items_ still exists, because each destructor takes its message out of
// it.
TqmMessageList::~TqmMessageList() { Clear(); }

TqmListMessage* TqmMessageList::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return items_[static_cast<size_t>(index)];
}

// Each delete shortens items_ through the message's destructor, which is what ends the loop; a
// removal here as well would drop a second message without freeing it.
void TqmMessageList::Clear() {
  while (!items_.empty()) delete items_.back();
}
