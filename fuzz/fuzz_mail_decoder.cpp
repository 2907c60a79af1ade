// The mail reader on arbitrary text: the decoder, the codecs and the header
// helpers may raise only the mail set's parse error, and never crash, hang
// or lose the text (a message that cannot be read keeps it as an
// attachment).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/codecs.h"
#include "mail/mail_utils.h"
#include "mail/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TqmMessage message(nullptr);
  TStringStream in(text);
  message.LoadFromStream(in);
  for (int i = 0; i < message.Attachments.Count(); ++i)
    if (message.Attachments.Items(i)->FileName() == "original.eml" &&
        message.Attachments.Items(i)->DataText() != text)
      std::abort();
  std::string line = text.substr(0, 4096);
  DecodeWords(line);
  QPDecodeText(line);
  ParseMailDate(line);
  TqmMailAddress address;
  ParseMailAddress(line, address);
  GetHeaderParam("boundary", line);
  GetFileNameParam("filename", line);
  // The streaming decoder, fed a line in two pieces, agrees with the
  // whole-line one given the line without the characters outside the
  // alphabet (which the streaming one skips): the same bytes, or the same
  // fault.
  std::string letters;
  for (char c : line)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
        c == '=')
      letters += c;
  std::string whole, streamed;
  bool wholeFailed = false, streamFailed = false;
  try {
    whole = Base64Decode(letters);
  } catch (const EMessageParserError&) {
    wholeFailed = true;
  }
  try {
    TBase64Decoder decoder;
    size_t half = line.size() / 2;
    decoder.Add(std::string_view(line).substr(0, half), streamed);
    decoder.AddLine(std::string_view(line).substr(half), streamed);
  } catch (const EMessageParserError&) {
    streamFailed = true;
  }
  if (line.find_first_of("\r\n") == std::string::npos &&
      (wholeFailed != streamFailed || (!wholeFailed && whole != streamed)))
    std::abort();
  try {
    UUDecodeLine(line);
  } catch (const EMessageParserError&) {
  }
  return 0;
}
