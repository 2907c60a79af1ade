// The in-memory e-mail message and its parts: addresses, address lists,
// attachments, header lines, the message, the news article and the list
// the POP3 client fills. SaveToStream writes the message text (encoder);
// LoadFromStream builds the message from text (decoder). Texts are
// Windows-1252 bytes; names, addresses and file names keep at most 255
// characters; the subject is kept whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/winsock.h"
#include "platform/core/classes.h"
#include "platform/core/streams.h"

class TqmMailAddress : public TPersistent {
 public:
  std::string ClassName() const override { return "TqmMailAddress"; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name.substr(0, 255); }
  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& address) { address_ = address.substr(0, 255); }
  void Assign(TPersistent* source) override;
  void Clear() {
    name_.clear();
    address_.clear();
  }
  // Lets the user edit both values (the address dialog); true on OK.
  virtual bool Edit();

  // The dialog Edit shows, installed by the windowed part of the program:
  // gets both values and answers true when the user accepted them.
  static std::function<bool(std::string& name, std::string& address)> EditHook;

 private:
  std::string name_;
  std::string address_;
};

class TqmAddressList : public TPersistent {
 public:
  std::string ClassName() const override { return "TqmAddressList"; }
  TqmMailAddress* Items(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  // Takes ownership.
  void Add(TqmMailAddress* address);
  TqmMailAddress* AddAddress(const std::string& address, const std::string& name);
  void Clear() { items_.clear(); }
  void Assign(TPersistent* source) override;

 private:
  std::vector<std::unique_ptr<TqmMailAddress>> items_;
};

// Transfer encodings of an attachment.
enum : uint8_t { enc7Bit = 0, encBase64 = 1, encQuotedPrintable = 2 };

// A part's place in a multipart/related (RFC 2387): none; its root, the
// document (an HTML page) that shows the other parts; or one of those
// other parts, which the root names by their Content-ID ("cid:...").
enum TRelatedRole : uint8_t { rrNone = 0, rrRoot = 1, rrResource = 2 };

class TqmAttItem : public TPersistent {
 public:
  std::string ClassName() const override { return "TqmAttItem"; }
  TMemoryStream& Data() { return data_; }
  std::string DataText() const { return std::string(data_.Bytes().begin(), data_.Bytes().end()); }
  const std::string& FileName() const { return fileName_; }
  // A last part longer than 255 characters is shortened as a saved file's
  // is, keeping its extension. A non-empty name also sets ContentType from
  // its extension and Encoding from that type (text types
  // quoted-printable, messages 7 bit, the rest base64). The SystemName is
  // forgotten.
  void SetFileName(const std::string& fileName);
  const std::string& ContentType() const { return contentType_; }
  void SetContentType(const std::string& type) { contentType_ = type.substr(0, 255); }
  uint8_t Encoding() const { return encoding_; }
  void SetEncoding(uint8_t encoding) { encoding_ = encoding; }
  // The charset label of a text part, as its sender gave it ("" when none):
  // the data keeps the sender's bytes, and the label goes with them when
  // the part is sent on.
  const std::string& CharSet() const { return charSet_; }
  void SetCharSet(const std::string& charset) { charSet_ = charset.substr(0, 64); }
  // The parameters of the part's type other than charset, name and
  // boundary, each as its sender wrote it ("method=REQUEST"): they go on
  // with the type while it stands. A new name (SetFileName) drops them.
  const std::vector<std::string>& TypeParams() const { return typeParams_; }
  void SetTypeParams(std::vector<std::string> params) { typeParams_ = std::move(params); }
  // True for a further alternative of the body (a part of a
  // multipart/alternative), which the decoder names from its type
  // ("text001.htm") like any part without a name. The mark, not the name,
  // makes it one: a file of the user's may be called "text001.htm".
  bool Alternative() const { return alternative_; }
  void SetAlternative(bool alternative) { alternative_ = alternative; }
  // The part's Content-ID as its sender wrote it ("<p1@example.org>"), by
  // which an HTML part of the same mail shows it: it goes on with the
  // part. Only printable ASCII without blanks, at most 250 characters, is
  // kept; anything else is "" (no id).
  const std::string& ContentId() const { return contentId_; }
  void SetContentId(const std::string& id);
  // Where the part stood in a multipart/related of the mail it came from;
  // a part sent on goes back into one with its root.
  TRelatedRole Related() const { return related_; }
  void SetRelated(TRelatedRole role) { related_ = role; }
  // The name the data is saved under on disk, in UTF-8: the name as the
  // mail gave it (characters the code page lacks included), its last part
  // only, at most 255 bytes. Empty when the item was not read from a mail.
  const std::string& SystemName() const { return systemName_; }
  void SetSystemName(const std::string& name) { systemName_ = name; }
  void Assign(TPersistent* source) override;
  // The file name without its folder.
  std::string NamePart() const;

 private:
  TMemoryStream data_;
  std::string fileName_;
  std::string contentType_;
  uint8_t encoding_ = enc7Bit;
  std::string charSet_;
  std::vector<std::string> typeParams_;
  bool alternative_ = false;
  std::string contentId_;
  TRelatedRole related_ = rrNone;
  std::string systemName_;
};

class TqmAttList : public TPersistent {
 public:
  std::string ClassName() const override { return "TqmAttList"; }
  TqmAttItem* Items(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  void Add(TqmAttItem* item);
  // A new item named by the path, holding the file's bytes; a name the
  // suite's text cannot show (escapes, see platform/core/files.h) gets its
  // UTF-8 bytes as SystemName, the name it goes out under. Raises
  // EFOpenError when the file cannot be read.
  TqmAttItem* AddFile(const std::string& path);
  void Clear() { items_.clear(); }
  void Assign(TPersistent* source) override;

 private:
  std::vector<std::unique_ptr<TqmAttItem>> items_;
};

// Header lines as they stand in a message, continuation lines included.
class TqmHeaders : public TStringList {
 public:
  std::string ClassName() const override { return "TqmHeaders"; }
  // The unfolded value of the first field of that name (case ignored),
  // its encoded words decoded (except Content-Type and X-UIDL), at most 255
  // characters; "" when absent.
  std::string GetFieldValue(const std::string& name) const;
  // The same field's value as written: continuation lines joined, nothing
  // decoded or cut (parameters are read from it before any decoding).
  std::string GetRawFieldValue(const std::string& name) const;
  // The raw value of every field of that name, continuation lines joined.
  std::vector<std::string> GetRawFieldValues(const std::string& name) const;
  // Every item of every field of that name, split at commas outside double
  // quotes, each decoded.
  void GetFieldList(const std::string& name, TStrings& list) const;
  // Deletes the first field of that name with its continuation lines.
  void RemoveField(const std::string& name);
  // Deletes the first empty line and everything after it.
  void CutAtBlankLine();
};

enum TMsgEncoding { meMIME, meUU };
enum TCharSet { csUSASCII, csISO8859, csISO2022jp };
enum TPriority { ptLow, ptNormal, ptHigh };

class TqmCustomMessage : public TComponent {
 public:
  explicit TqmCustomMessage(TComponent* owner);
  std::string ClassName() const override { return "TqmCustomMessage"; }

  TqmMailAddress Sender;
  std::string Subject;
  TMsgEncoding Encoding = meMIME;
  TCharSet CharSet = csUSASCII;
  TqmHeaders Headers;
  TStringList Body;
  TqmAttList Attachments;

  // The type the layout follows, worked out from what the message holds
  // now (the attachments and the body); see the .cpp. Working it out
  // changes nothing: the type set (SetContentType) counts only for a body
  // alone, and never as a multipart, so a message that held attachments
  // once writes one text part when they are gone.
  std::string ContentType();
  void SetContentType(const std::string& type);
  // Replaces the attachments with copies; the stored type follows.
  void SetAttachments(TqmAttList& list);

  // The body as its sender wrote it, kept to be sent on unchanged: the
  // bytes of the text part and their charset label, while Body holds them
  // converted to the suite's text. It stands for the body only as long as
  // Body holds the text it was set with; once Body changes, the body is
  // written from Body again.
  void SetBodySource(const std::string& charset, const std::string& bytes);
  bool HasBodySource() const;
  const std::string& BodyCharSet() const { return bodyCharSet_; }
  const std::string& BodySource() const { return bodySource_; }

  // The subject with every character its header gave, in UTF-8, kept to be
  // sent on (a forwarded copy) while Subject holds the text it was set
  // with. Set by reading a mail whose subject holds characters the suite's
  // text lacks.
  void SetSubjectSource(const std::string& utf8);
  bool HasSubjectSource() const;
  const std::string& SubjectSource() const { return subjectSource_; }

  // The body of a mail the reader could not take apart (a multipart
  // without its boundary), as it came: the lines after its header block,
  // in the suite's text (UTF-8 when they are that). Body then holds the
  // reader's explanation and the mail is attached whole; a reply quotes
  // these lines, the sender's words. Empty for a mail read whole.
  TStringList UnreadBody;

  virtual void Validate();
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void Clear();
  virtual void ParseHeaders(TqmHeaders& headers) = 0;

  void SaveToFile(const std::string& fileName);
  void LoadFromFile(const std::string& fileName);
  // Writes attachment index into folder under SafeAttachmentName of its
  // name, numbered (" (2)") when a file of that name is there: a save never
  // replaces a file. Returns the path written.
  std::string SaveAttachment(int index, const std::string& folder);
  void Assign(TPersistent* source) override;

 protected:
  void Loaded() override;
  std::string storedType_ = "text/plain";

 private:
  std::string bodyCharSet_;
  std::string bodySource_;
  std::string bodyText_;  // Body's text when the source was set
  std::string subjectSource_;
  std::string subjectText_;  // Subject when its source was set

 protected:
  // Subject (and its source) from the headers' Subject field.
  void ParseSubject(const TqmHeaders& headers);
};

class TqmMessage : public TqmCustomMessage {
 public:
  explicit TqmMessage(TComponent* owner) : TqmCustomMessage(owner) {}
  std::string ClassName() const override { return "TqmMessage"; }

  TqmAddressList Recipients;
  TqmAddressList CC;
  TqmAddressList BCC;
  TPriority Priority = ptNormal;
  bool ReturnReceipt = false;

  void Validate() override;
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
  void Clear() override;
  void ParseHeaders(TqmHeaders& headers) override;
  void Assign(TPersistent* source) override;
};

class TqmArticle : public TqmCustomMessage {
 public:
  explicit TqmArticle(TComponent* owner) : TqmCustomMessage(owner) {}
  std::string ClassName() const override { return "TqmArticle"; }

  std::string NewsGroups;
  std::string MessageID;
  std::string Path;

  void Validate() override;
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
  void Clear() override;
  void ParseHeaders(TqmHeaders& headers) override;
  void Assign(TPersistent* source) override;
};

class TqmMessageList;

// A message that belongs to a message list: it joins the list when made
// and leaves it when freed.
class TqmListMessage : public TqmMessage {
 public:
  // Raises EComponentError "Owner of TqmListMessage must be TqmMessageList"
  // for any other owner.
  explicit TqmListMessage(TComponent* owner);
  ~TqmListMessage() override;
  std::string ClassName() const override { return "TqmListMessage"; }

  // The message text as it was received, kept so that the stored mail holds
  // the sender's bytes (charsets, names and parts the suite's text cannot
  // hold) rather than the suite's reading of them.
  std::string Source;

 private:
  TqmMessageList* list_;
};

class TqmMessageList : public TComponent {
 public:
  explicit TqmMessageList(TComponent* owner) : TComponent(owner) {}
  ~TqmMessageList() override;
  std::string ClassName() const override { return "TqmMessageList"; }
  TqmListMessage* Items(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  // Frees every message.
  void Clear();

 private:
  friend class TqmListMessage;
  std::vector<TqmListMessage*> items_;
};
