// The writer of message text: a header block and the body in one of five
// layouts. Every stored mail and every SMTP message is this text:
//
//   From:     Name <address>          header block: From, To/CC address
//   To:       Name <a>,                 blocks (continuations indented ten
//             Name <b>                  spaces), Return-Receipt-To,
//   X-Priority: 1                       X-Priority, the message's own
//   <own header lines>                  header lines, Subject,
//   Subject: text                       Mime-Version: 1.0 (MIME only)
//   Mime-Version: 1.0
//   Content-Type: ...                 the layout's heading lines end the
//   Content-Transfer-Encoding: ...      header block
//                                     an empty line
//   body / parts                      plain text; HTML or RTF text; one
//                                       attachment; multipart (boundaries
//                                       of 8 digits, an alternative part
//                                       nested at most once, a related
//                                       part around a document and the
//                                       parts it shows; only with an
//                                       attachment: a body alone is one
//                                       text part)
//
// Every message goes out as MIME, one read from UU blocks too (its blocks
// are attachments). Each part is labelled with its type, the parameters
// its sender gave that type and its charset, and its transfer encoding is
// picked from its bytes.
// Every line ends in CR LF: "." transparency is the transport's. Header
// lines are folded at white space to 78 characters where they can be, and
// no line passes 998 octets. Nothing goes out labelled 7bit that 7 bit
// cannot carry: a 7 bit part holding a byte >= 128, a NUL or a longer line
// goes quoted-printable (text, labelled with the charset its bytes fit
// when it has none) or base64. Each part carries one Content-Disposition.
// Header values never carry CR, LF or NUL (a space takes
// their place); text with bytes >= 128 goes out as quoted-printable or
// encoded words with charset "iso-8859-1" ("windows-1252" when a byte lies
// in 0x80-0x9F). A body or part read from a mail in another charset goes
// out in its own bytes under its own label. BCC never appears in the text.
#pragma once

#include <string>

#include "mail/message.h"

class TqmCustomEncoder {
 public:
  // REQUIRES: message and output outlive the encoder.
  TqmCustomEncoder(TqmCustomMessage& message, TStream& output);
  virtual ~TqmCustomEncoder() = default;
  TqmCustomEncoder(const TqmCustomEncoder&) = delete;
  TqmCustomEncoder& operator=(const TqmCustomEncoder&) = delete;

  // Writes the whole text from the output's position 0.
  void Encode();
  void WriteLine(const std::string& text);
  // A header line, folded to 78 characters where it can be and never more
  // than 998.
  void WriteField(const std::string& text);

 protected:
  virtual void WriteHeaders() = 0;
  // A header value made safe: CR, LF and NUL become spaces.
  static std::string HeaderSafe(const std::string& text);
  // A display name as written: encoded words for 8-bit text, the JIS form,
  // or quoted (with " and \ escaped) when it holds specials.
  std::string DisplayName(const std::string& name, bool quote);
  std::string SubjectText(const std::string& subject);
  // The message's own header lines without the standard fields.
  void WriteOwnHeaders();

  TqmCustomMessage& message_;
  TStream& output_;
  bool needQP_ = false;

 private:
  void WriteTextHeading();
  void WriteBodyLines();
  void WritePlainLayout();
  void WriteHtmlRtfLayout(const std::string& type);
  void WriteSingleAttachmentLayout();
  void WriteMultipartLayout(bool alternative);
  // The multipart layout of a message holding parts of a multipart/related
  // (TqmAttItem::Related): each root goes with the parts it shows inside a
  // multipart/related, the body's alternatives being the root of the parts
  // that follow them.
  void WriteRelatedLayout();
  enum TPartUse { puAttachment, puAlternative, puShown };
  // One part: its heading (with its Content-ID when it has one), an empty
  // line and its data. An attachment is named and marked as one, an
  // alternative of the body goes with its type alone, a part a document
  // shows is named and marked inline.
  void WritePart(TqmAttItem& item, TPartUse use);
  void WriteAttachmentData(TqmAttItem& item);
  bool BodyHasHighBytes() const;
  // The body's lines need quoted-printable: 8-bit bytes, a NUL, or lines
  // of 256 characters and more (kept whole by soft breaks).
  bool BodyNeedsQP() const;
  // The body's own bytes (HasBodySource) need quoted-printable: 8-bit or
  // control bytes, or lines too long for 7bit.
  bool SourceNeedsQP() const;
  // The body's charset label, made safe for a header.
  std::string SourceLabel() const;
  std::string BodyCharsetName() const;
  std::string buffer_;
};

class TqmMessageEncoder : public TqmCustomEncoder {
 public:
  TqmMessageEncoder(TqmMessage& message, TStream& output) : TqmCustomEncoder(message, output), mail_(message) {}

 protected:
  void WriteHeaders() override;

 private:
  void WriteAddressBlock(const std::string& label, TqmAddressList& list);
  TqmMessage& mail_;
};

class TqmArticleEncoder : public TqmCustomEncoder {
 public:
  TqmArticleEncoder(TqmArticle& article, TStream& output) : TqmCustomEncoder(article, output), article_(article) {}

 protected:
  void WriteHeaders() override;

 private:
  TqmArticle& article_;
};

// Eight decimal digits 0-8 drawn at random.
std::string MakeBoundary();
