// The reader of message text (as the encoder writes it, or as a server
// sends it): single-part text, single-part non-text (the message becomes
// one attachment), MIME multipart with one nested multipart/alternative
// (whose further parts may be multiparts themselves, such as the HTML and
// pictures of a multipart/related: each of their parts an attachment),
// and UU blocks in plain text. It is tolerant: text it cannot parse still
// loads, with an explanation in the body and every byte received attached
// as "original.eml". Lines are handed out whole, whatever their length.
#pragma once

#include <map>
#include <string>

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

 protected:
  virtual void HeaderStep() { message_.ParseHeaders(messageHeaders_); }
  TqmCustomMessage& message_;
  TqmHeaders messageHeaders_;

 private:
  void ReadHeaders(TqmHeaders& list);
  void DecodeMime();
  void DecodeMultipart();
  void DecodeFirstPart();
  void DecodeParts();
  // Decodes the part whose headers partHeaders_ holds (a multipart one
  // part by part, each an attachment); true when another part of the
  // enclosing multipart follows.
  bool DecodePart(bool alternativeSide, int depth);
  void DecodeSinglePart();
  void DecodeTextBody();
  void DecodeNonMime();
  void DecodeUUBlocks(std::string line);
  // After a begin line: true when UU data lines follow up to "`" or "end".
  // A "begin" line of plain text ("begin 100 m race at noon") is none, and
  // stays text where it stands.
  bool UUBlockFollows();
  void AttachSource(const std::string& error);
  // Reads the lines of a part up to its marker; lastLine gets that line.
  void ReadPartLines(std::vector<std::string>& lines, std::string& lastLine);
  // A delimiter line: the marker followed by nothing but an optional "--"
  // and white space (RFC 2046). A body line that merely begins with the
  // marker is text.
  bool IsMarker(const std::string& line) const;
  // Reads up to the next delimiter line; true when a part follows it,
  // false after the closing one or at the end of the data.
  bool SkipToMarker();
  // Fills the body with the bytes of a text part of that charset: converted
  // to the suite's text, the bytes kept as the body's source when the
  // charset is not the suite's own.
  void SetBody(const std::string& bytes, const std::string& charset);
  // Decodes the lines of a part by its transfer encoding into data.
  void DecodeData(const std::vector<std::string>& lines, TqmAttItem& item, bool uu);

  TLineStream reader_;
  TqmHeaders partHeaders_;
  bool alternative_ = false;
  bool inAlternative_ = false;
  std::string marker_;
  std::string outerMarker_;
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
