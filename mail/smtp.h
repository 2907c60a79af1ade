// The SMTP client (RFC 5321): one message per Send. The message text is
// written to a temporary file (a last line without its CR LF gets one),
// the envelope (MAIL FROM, RCPT TO for every recipient, CC and BCC address
// in list order) is announced, and the file is streamed as the data with
// every line that starts with "." sent with that dot doubled, then "."
// CR LF; the file itself stays as written, so that it holds byte for byte
// what the server stores (SentText). Text holding a byte
// above 127 is announced as BODY=8BITMIME (RFC 6152) when the server
// offered it; otherwise it goes as it is. Addresses are ASCII: one that is
// not is refused, by name, before any connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/mail_base.h"
#include "mail/mail_utils.h"
#include "mail/message.h"

using TqmAddressRejectedEvent = std::function<void(TObject* Sender, const std::string& TheAddress,
                                                   const std::string& ServerReply, bool& Proceed)>;

// Reads a stream and hands out its bytes with a "." doubled at the start of
// every line (SMTP data transparency). Seeking goes only to the start;
// Position and Size are those of the source, for progress.
class TDotStuffingStream : public TStream {
 public:
  explicit TDotStuffingStream(TStream& source) : source_(source) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return source_.Size(); }

 private:
  TStream& source_;
  std::string pending_;
  size_t pendingAt_ = 0;
  bool lineStart_ = true;
};

class TqmSMTP : public TqmMailBase {
 public:
  explicit TqmSMTP(TComponent* owner);
  std::string ClassName() const override { return "TqmSMTP"; }

  // The message to send; not owned.
  TqmMessage* MailMessage = nullptr;
  TNotifyEvent OnPrepare;
  TNotifyEvent OnSending;
  TNotifyEvent OnMailSent;
  TqmAddressRejectedEvent OnAddressRejected;

  void Connect() override;
  // Greeting, then "EHLO <local name>"; a server that refuses it gets
  // "HELO <local name>" and, when that is refused too, a bare "HELO".
  void Login() override;
  void Logout() override;
  // One session: OpenSession, SendMessage, CloseSession. Once the server
  // accepted the data a failing logout is not raised (the mail is sent; a
  // retry would send it twice). A failure's text says what happened and
  // what became of the mail ("The server closed the connection; the mail
  // was not sent").
  void Send();
  // True after a Send that failed once the mail had left this machine
  // ("the server may have received the mail"): the caller keeps the mail
  // and asks before it goes again.
  bool Unconfirmed() const { return unconfirmed_; }
  // True once the server answered the data of the current send with its
  // 250: the mail is taken, whatever fails after.
  bool MailTaken() const { return mailSent_; }
  void SendMessage();
  // True once the data's end (its last bytes and the closing ".") has been
  // handed to the system in the current send. The end is kept back until
  // everything before it has left this machine, so that until then a
  // question to the user may stand while the system's queue empties and a
  // cancel still takes the whole mail back: the server never sees the ".".
  bool EndReleased() const { return endReleased_; }
  // True once the end has left this machine too (the socket's send queue
  // is empty): the server may deliver the mail from then on, whatever
  // becomes of the connection, so a cancel can no longer promise that
  // nothing was sent. Before that a cancel resets the connection.
  bool DataEnded() const { return dataEnded_; }
  // The mail's octets as the server was given them in the current or last
  // send (the transparency dots left out): what a copy of the sent mail
  // keeps. Empty before a send wrote its text; kept until the next starts.
  std::string SentText();

 private:
  // Reads a (multi-line) reply, every line into lines when given; a close
  // before any line raises 10054.
  int Reply(std::vector<std::string>* lines = nullptr);
  void SendSession();
  // Clears what one send leaves (its flags and its text) for the next.
  void StartSend();
  // Raises EMessageError naming the first address of the sender, the
  // recipients, CC or BCC that cannot go into the envelope: a line break,
  // NUL or angle bracket, or a character outside ASCII.
  void CheckAddresses(TqmMessage& message);
  bool mailSent_ = false;
  bool endReleased_ = false;
  bool unconfirmed_ = false;
  bool dataEnded_ = false;
  bool eightBitMime_ = false;  // the server's EHLO reply offered 8BITMIME
  std::unique_ptr<TTempFileStream> data_;  // the current send's text
  // Bytes of the data kept back with the closing "." (see EndReleased).
  static constexpr size_t kHeldEnd = 512;
};
