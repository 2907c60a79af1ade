#include "mail/smtp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mail/codecs.h"
#include "mail/mail_utils.h"
#include "platform/core/event_pump.h"
#include "platform/core/strings.h"

int32_t TDotStuffingStream::Read(void* buffer, int32_t count) {
  char* out = static_cast<char*>(buffer);
  int32_t given = 0;
  char block[4096];
  while (given < count) {
    if (pendingAt_ < pending_.size()) {
      size_t take = std::min(pending_.size() - pendingAt_, static_cast<size_t>(count - given));
      std::memcpy(out + given, pending_.data() + pendingAt_, take);
      pendingAt_ += take;
      given += static_cast<int32_t>(take);
      continue;
    }
    int32_t n = source_.Read(block, static_cast<int32_t>(sizeof block));
    if (n <= 0) break;
    pending_.clear();
    pendingAt_ = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (lineStart_ && block[i] == '.') pending_ += '.';
      pending_ += block[i];
      lineStart_ = block[i] == '\n';
    }
  }
  return given;
}

int64_t TDotStuffingStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == soFromBeginning && offset == 0) {
    pending_.clear();
    pendingAt_ = 0;
    lineStart_ = true;
    return source_.Seek(0, soFromBeginning);
  }
  return source_.Seek(0, soFromCurrent);
}

TqmSMTP::TqmSMTP(TComponent* owner) : TqmMailBase(owner) {
  ServiceName = "smtp";
  SetDefaultPort(25);
}

void TqmSMTP::Connect() {
  if (Server().empty()) RaiseSocketError(SServerRequired);
  ResetState();
  TqmMailBase::Connect();
}

int TqmSMTP::Reply(std::vector<std::string>* lines) {
  int code = ReadReply(lines);
  if (code < 0 && LastReply.empty() && !LineComplete()) RaiseSocketError(kSocketConnReset);
  return code;
}

namespace {

bool Is2xx(int code) { return code / 100 == 2; }

// True when an EHLO reply's lines ("250-host", "250-8BITMIME", ...) offer
// the extension.
bool Offers(const std::vector<std::string>& lines, const std::string& extension) {
  for (const std::string& line : lines) {
    if (line.size() < 4) continue;
    const size_t end = line.find(' ', 4);
    if (UpperCase(line.substr(4, end == std::string::npos ? end : end - 4)) == extension) return true;
  }
  return false;
}

// True when the stream holds a byte above 127; read from its start.
bool HasEightBitData(TStream& stream) {
  stream.SetPosition(0);
  char block[16384];
  int32_t n;
  while ((n = stream.Read(block, static_cast<int32_t>(sizeof block))) > 0)
    for (int32_t i = 0; i < n; ++i)
      if (static_cast<unsigned char>(block[i]) > 127) return true;
  return false;
}

}  // namespace

void TqmSMTP::Login() {
  OpenConnection();
  if (!Is2xx(Reply())) RefuseLogin(LastReply);
  eightBitMime_ = false;
  std::vector<std::string> lines;
  SendLine("EHLO " + LocalName());
  if (Is2xx(Reply(&lines))) {
    eightBitMime_ = Offers(lines, "8BITMIME");
    return;
  }
  SendLine("HELO " + LocalName());
  if (!Is2xx(Reply())) {
    SendLine("HELO");
    if (!Is2xx(Reply())) RefuseLogin(LastReply);
  }
}

void TqmSMTP::Logout() {
  EventPump().ProcessMessages();
  SendLine("QUIT");
  if (!Is2xx(Reply())) throw EServerError(LastReply);
}

namespace {

// What went wrong, in plain words: a server's reply quoted, a dropped
// connection said so, and the socket library's error number left out.
std::string WhatHappened(const Exception& e) {
  const std::string& text = e.Message();
  if (dynamic_cast<const EServerError*>(&e)) return "The server answered \"" + text + "\"";
  if (dynamic_cast<const ESocketError*>(&e)) {
    for (int closed : {static_cast<int>(kSocketConnReset), 10053, 10058})
      if (text == MailErrorText(closed)) return "The server closed the connection";
    // "[10061] Connection refused": the number means nothing to the user.
    if (text.size() > 8 && text[0] == '[' && text[6] == ']' && text[7] == ' ') return text.substr(8);
  }
  return text;
}

}  // namespace

void TqmSMTP::Send() {
  unconfirmed_ = false;
  try {
    SendSession();
  } catch (Exception& e) {
    // The server took the mail: what failed after (the owner's handler of
    // OnMailSent) is told as it stands.
    if (mailSent_) throw;
    // Every failure says what became of the mail. Without the server's
    // 250 after the data the mail is not taken (a client sends it again),
    // except that once its last octet has left this machine the server may
    // take it whatever ends the wait for its answer (the user, the clock, a
    // close); only a refusal in the server's words says it did not.
    const bool unknown = dataEnded_ && !mailSent_ && !dynamic_cast<EServerError*>(&e);
    unconfirmed_ = unknown;
    e.SetMessage(WhatHappened(e) + (unknown ? "; the server may have received the mail" : "; the mail was not sent"));
    throw;
  }
}

void TqmSMTP::StartSend() {
  mailSent_ = false;
  endReleased_ = false;
  dataEnded_ = false;
  data_.reset();
}

std::string TqmSMTP::SentText() {
  if (!data_) return std::string();
  std::string text;
  text.reserve(static_cast<size_t>(data_->Size()));
  data_->SetPosition(0);
  char block[65536];
  int32_t n;
  while ((n = data_->Read(block, static_cast<int32_t>(sizeof block))) > 0) text.append(block, static_cast<size_t>(n));
  if (static_cast<int64_t>(text.size()) != data_->Size()) throw EReadError("Cannot read the sent mail's temporary file " + data_->FileName);
  return text;
}

void TqmSMTP::SendSession() {
  StartSend();
  // An address no server may be given is refused before any connection.
  if (MailMessage) CheckAddresses(*MailMessage);
  OpenSession();
  try {
    SendMessage();
  } catch (...) {
    try {
      CloseSession();
    } catch (const Exception&) {
      // The first failure is the one the user needs to see.
    }
    throw;
  }
  try {
    CloseSession();
  } catch (const Exception&) {
    // The server accepted the mail: it is sent. Raising here would make
    // the caller send it again.
    if (!mailSent_) throw;
  }
}

namespace {

// An address that would end its command line or its angle brackets early
// could smuggle commands into the envelope. One with a byte above 127 would
// put 8-bit text into the envelope and the headers, which a server that
// offers no SMTPUTF8 (RFC 6531) may refuse, cut or deliver elsewhere.
void CheckAddress(const std::string& address) {
  for (char c : address) {
    if (c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>') {
      // Shown on one line, and whole: a NUL would end the text shown.
      std::string shown = address;
      std::replace_if(shown.begin(), shown.end(), [](char s) { return s == '\r' || s == '\n' || s == '\0'; }, ' ');
      throw EMessageError("Invalid address: " + shown);
    }
  }
  if (HasHighBytes(address))
    throw EMessageError("Invalid address: " + address + " (an address may hold only ASCII characters)");
}

}  // namespace

void TqmSMTP::CheckAddresses(TqmMessage& message) {
  CheckAddress(message.Sender.Address());
  for (TqmAddressList* list : {&message.Recipients, &message.CC, &message.BCC})
    for (int i = 0; i < list->Count(); ++i) CheckAddress(list->Items(i)->Address());
}

void TqmSMTP::SendMessage() {
  StartSend();
  if (!MailMessage) RaiseSocketError(SMailMessageRequired);
  TqmMessage& message = *MailMessage;
  message.Validate();
  CheckAddresses(message);
  std::vector<std::string> recipients;
  for (TqmAddressList* list : {&message.Recipients, &message.CC, &message.BCC})
    for (int i = 0; i < list->Count(); ++i) recipients.push_back(list->Items(i)->Address());

  data_ = std::make_unique<TTempFileStream>();
  TTempFileStream& file = *data_;
  if (OnPrepare) OnPrepare(this);
  message.SaveToStream(file);
  // The data is a sequence of lines, each ended by CR LF, and the closing
  // "." follows the last line's own end (RFC 5321 4.1.1.4): a text whose
  // last line has none gets it here, in the file, so that the file holds
  // the octets the server is given.
  if (const int64_t size = file.Size(); size > 0) {
    char tail[2] = {0, 0};
    file.SetPosition(size >= 2 ? size - 2 : 0);
    file.ReadBuffer(tail + (size >= 2 ? 0 : 1), size >= 2 ? 2 : 1);
    if (tail[0] != '\r' || tail[1] != '\n') {
      file.Seek(0, soFromEnd);
      file.WriteBuffer("\r\n", 2);
    }
  }

  if (OnSending) OnSending(this);
  const bool eightBit = eightBitMime_ && HasEightBitData(file);
  if (!message.Sender.Address().empty()) {
    SendLine("MAIL FROM:<" + message.Sender.Address() + ">" + (eightBit ? " BODY=8BITMIME" : ""));
    if (!Is2xx(Reply())) throw EServerError(LastReply);
  }
  for (const std::string& address : recipients) {
    SendLine("RCPT TO:<" + address + ">");
    if (Is2xx(Reply())) continue;
    bool proceed = false;
    if (OnAddressRejected) OnAddressRejected(this, address, LastReply, proceed);
    if (!proceed) throw EServerError(LastReply);
  }
  SendLine("DATA");
  if (Reply() / 100 != 3) throw EServerError(LastReply);

  // The mail's end (its last bytes and the closing ".") stays in this
  // program until everything before it has left this machine. Whatever
  // the user is asked meanwhile, the system may empty its queue, and the
  // server still holds no whole mail: a cancel resets the connection
  // (Abandon) and the server takes nothing. Neither that wait nor the
  // end's write waits for the server's acknowledgement, which a server in
  // the middle of the data has no answer to carry and may hold back for a
  // while: after the body every write leaves at once, what the system still
  // holds of the body too. The body itself goes as the system gathers it,
  // in full segments.
  TDotStuffingStream data(file);
  std::string end;
  SendStream(data, kHeldEnd, &end);
  SendNow();
  WaitLeft();
  // The end goes in one write to an empty queue: no wait, so no question,
  // comes between the flag and the write. Until it has left this machine a
  // cancel or a time-out still resets the connection, and the server
  // never sees the ".".
  endReleased_ = true;
  SendLineShown(end + ".", ".");
  WaitSent();
  dataEnded_ = true;
  if (!Is2xx(Reply())) throw EServerError(LastReply);
  mailSent_ = true;
  if (OnMailSent) OnMailSent(this);
}
