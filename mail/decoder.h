// The reader of message text (as the encoder writes it, or as a server
// sends it): single-part text, single-part non-text (the message becomes
// one attachment), MIME multiparts of any kind nested in any order (mixed,
// related, alternative, signed, encrypted, report, digest; an unknown kind
// is read as mixed), and UU blocks in plain text. Of a multipart tree the
// first text/plain leaf that is no attachment by its name or its
// disposition is the body and every other leaf an attachment, named from
// its type when the mail gives it no name; the further alternatives of the
// body are marked as such (the root of a multipart/related among them
// too), and so is each leaf's place in a multipart/related and its
// Content-ID, by which an HTML part shows the others.
// Multiparts nest at most kMaxNesting deep: a deeper one is kept whole as
// one message/rfc822 attachment, a mail of its own that can be sent on. It
// is tolerant: text it cannot parse still loads, with an explanation in the
// body and every byte received attached as "original.eml". Lines are
// handed out whole, whatever their length.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mail/mail_utils.h"
#include "mail/message.h"

class TqmCustomDecoder {
 public:
  // Copies the whole input. REQUIRES: message outlives the decoder.
  TqmCustomDecoder(TqmCustomMessage& message, TStream& input);
  virtual ~TqmCustomDecoder() = default;
  TqmCustomDecoder(const TqmCustomDecoder&) = delete;
  TqmCustomDecoder& operator=(const TqmCustomDecoder&) = delete;

  void Decode();

  // Multiparts read as a tree, the message's own counted: a deeper one is
  // kept whole. The bound also keeps hostile nesting off the stack.
  static constexpr int kMaxNesting = 8;

 protected:
  virtual void HeaderStep() { message_.ParseHeaders(messageHeaders_); }
  TqmCustomMessage& message_;
  TqmHeaders messageHeaders_;

 private:
  // Where the reading of a part stopped: at a delimiter line of the
  // enclosing multipart markers_[level] (closing: its "--" line), or at the
  // end of the data (level -1).
  struct TDelimiter {
    int level = -1;
    bool closing = false;
  };
  // How a part sits in the tree.
  struct TPlace {
    int depth = 1;             // multiparts above it, the message's own included
    bool digest = false;       // a part of a multipart/digest: message/rfc822 unless typed
    bool alternative = false;  // a part of the multipart/alternative that holds (or may hold) the body
    TRelatedRole related = rrNone;  // the root of a multipart/related, or a part below one of its other parts
  };

  void ReadHeaders(TqmHeaders& list);
  // A part's header block, which a delimiter line ends as well as an empty
  // line (the reader then stands at the delimiter).
  void ReadPartHeaders(TqmHeaders& list);
  void DecodeMime();
  // The message's own multipart; a boundary it never uses raises.
  void DecodeMultipart();
  // Decodes the part whose headers are given, the reader standing at the
  // first line of its body, and hands back the delimiter that ended it.
  TDelimiter DecodeEntity(const TqmHeaders& headers, const TPlace& place);
  // The parts of a multipart, each by its kind; every leaf but the body
  // becomes an attachment.
  TDelimiter DecodeParts(const TqmHeaders& headers, const std::string& type, const TPlace& place);
  // A leaf: the body when it is the first text/plain part without a name,
  // else an attachment. lines, when given, holds the data already read.
  TDelimiter DecodeLeaf(const TqmHeaders& headers, const std::string& type, const TPlace& place,
                        std::vector<std::string>* lines = nullptr);
  void DecodeBodyPart(const TqmHeaders& headers, const std::vector<std::string>& lines);
  // Names a part the mail gave no name from its type ("image001.png"),
  // marking it as a further alternative of the body where it is one.
  void NameUnnamed(TqmAttItem& item, const std::string& type, const TPlace& place);
  // Reads up to the next delimiter line of any enclosing multipart (the
  // line end before it belongs to it); lines, when given, get the lines
  // read.
  TDelimiter ReadToDelimiter(std::vector<std::string>* lines);
  // The level whose delimiter the line is, innermost first; -1 for none.
  // A delimiter line is the marker followed by nothing but an optional "--"
  // and white space (RFC 2046): a body line that merely begins with the
  // marker is text.
  int DelimiterLevel(const std::string& line, bool& closing) const;
  void DecodeSinglePart();
  void DecodeTextBody();
  void DecodeNonMime();
  void DecodeUUBlocks(std::string line);
  // After a begin line: true when UU data lines follow up to "`" or "end".
  // A "begin" line of plain text ("begin 100 m race at noon") is none, and
  // stays text where it stands.
  bool UUBlockFollows();
  void AttachSource(const std::string& error);
  // Fills the body with the bytes of a text part of that charset: converted
  // to the suite's text, the bytes kept as the body's source when the
  // charset is not the suite's own. Bytes that declare no charset are
  // UTF-8 when they are well-formed UTF-8 (UndeclaredTextIsUtf8), else the
  // suite's text.
  void SetBody(const std::string& bytes, const std::string& charset);
  // The body read line by line under a charset of the suite's text: bytes
  // that declare none and are UTF-8 become a UTF-8 body (SetBody).
  void ReadUndeclaredBody(const std::string& charset);
  // Decodes the lines of a part by its transfer encoding into data.
  void DecodeData(const std::vector<std::string>& lines, TqmAttItem& item, bool uu);

  TLineStream reader_;
  std::vector<std::string> markers_;  // "--" + boundary of each enclosing multipart, innermost last
  bool bodyFound_ = false;
  std::map<std::string, int> typeCounts_;  // parts named by their type so far
};

class TqmMessageDecoder : public TqmCustomDecoder {
 public:
  TqmMessageDecoder(TqmMessage& message, TStream& input) : TqmCustomDecoder(message, input) {}
};

class TqmArticleDecoder : public TqmCustomDecoder {
 public:
  TqmArticleDecoder(TqmArticle& article, TStream& input) : TqmCustomDecoder(article, input) {}
};
