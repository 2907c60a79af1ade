#include "mail/pop.h"

#include <algorithm>

#include "mail/mail_utils.h"
#include "platform/core/strings.h"

namespace {

// A header listing holds the header lines and one body line; no honest
// server sends more than this for it.
constexpr int64_t kTopLimit = 4 * 1024 * 1024;

// The seconds of silence a cancelled session waits for the server's
// answers before it is dropped: the user asked to stop.
constexpr int kCanceledEndTimeOut = 10;

// The text after the first four characters ("+OK ").
std::string AfterStatus(const std::string& reply) { return reply.size() > 4 ? reply.substr(4) : std::string(); }

}  // namespace

std::string UnstuffDotLines(const std::string& reply) {
  size_t end = reply.size();
  if (reply == ".\r\n") {
    end = 0;
  } else if (end >= 5 && reply.compare(end - 5, 5, "\r\n.\r\n") == 0) {
    end -= 3;  // the line end before the terminator belongs to the last line
  }
  std::string out;
  out.reserve(end);
  bool lineStart = true;
  for (size_t i = 0; i < end; ++i) {
    char c = reply[i];
    if (!(lineStart && c == '.')) out += c;
    lineStart = c == '\n';
  }
  return out;
}

TqmCustomPOP::TqmCustomPOP(TComponent* owner) : TqmMailBase(owner) {
  ServiceName = "pop3";
  SetDefaultPort(110);
}

void TqmCustomPOP::Validate() {
  if (UserName.empty()) RaiseSocketError(SUserNameRequired);
  if (Password.empty()) RaiseSocketError(SPasswordRequired);
}

void TqmCustomPOP::Connect() {
  Validate();
  ResetState();
  TqmMailBase::Connect();
}

int TqmCustomPOP::ReplyCode(const std::string& line) {
  if (line.empty()) return 0;
  if (line[0] == '+') return 1;
  if (line[0] == '-') return -1;
  return 0;
}

void TqmCustomPOP::Login() {
  quitAccepted_ = false;
  step_ = TStep::Idle;
  try {
    ResetState();
    OpenConnection();
    if (ReadServerLine(LastReply) != 1) RefuseLogin(LastReply);
    SendLine("USER " + UserName);
    if (ReadServerLine(LastReply) != 1) RefuseLogin(LastReply);
    SendLineShown("PASS " + Password, "PASS ****");
    if (ReadServerLine(LastReply) != 1) RefuseLogin(LastReply);
    Stat();
  } catch (...) {
    // A login that did not end in a counted mailbox is no session: the
    // next OpenSession starts afresh.
    Disconnect();
    throw;
  }
}

void TqmCustomPOP::Logout() {
  if (!IsOpen()) return;
  Send("QUIT", false);
  if (ReadStatus() != 1) throw EServerError(LastReply);
  quitAccepted_ = true;
}

void TqmCustomPOP::Send(const std::string& line, bool lines, int64_t limit) {
  if (Canceled()) RaiseCancel();
  step_ = TStep::Sending;
  linesFollow_ = lines;
  linesLimit_ = limit;
  SendLine(line);
  step_ = TStep::Status;
}

int TqmCustomPOP::ReadStatus() {
  const int code = ReadServerLine(LastReply);
  step_ = code == 1 && linesFollow_ ? TStep::Lines : TStep::Idle;
  linesTail_ = "\r\n";
  return code;
}

void TqmCustomPOP::Command(const std::string& line) {
  Send(line, false);
  if (ReadStatus() != 1) throw EServerError(LastReply);
}

void TqmCustomPOP::CommandWithLines(const std::string& line, int64_t limit) {
  Send(line, true, limit);
  if (ReadStatus() != 1) throw EServerError(LastReply);
}

void TqmCustomPOP::Stat() {
  Command("STAT");
  std::string rest = AfterStatus(LastReply);
  size_t space = rest.find(' ');
  if (space == std::string::npos) return;
  size_t next = rest.find(' ', space + 1);
  int count = StrToInt(rest.substr(0, space));
  int size = StrToInt(rest.substr(space + 1, next == std::string::npos ? std::string::npos : next - space - 1));
  messageCount_ = count;
  mailboxSize_ = size;
}

int TqmCustomPOP::ListSize(int index) {
  Command("LIST " + IntToStr(index + 1));
  std::string rest = AfterStatus(LastReply);
  size_t space = rest.find(' ');
  int32_t size = 0;
  if (space == std::string::npos || !TryStrToInt(Trim(rest.substr(space + 1)), size)) size = 0;
  return size;
}

void TqmCustomPOP::ReceiveMultiLine(TMemoryStream& contents, int64_t expected, int64_t limit) {
  TMemoryStream raw;
  ReceiveLimit = limit;
  try {
    ReceiveUntilDot(raw, expected);
  } catch (...) {
    ReceiveLimit = 0;
    const size_t size = static_cast<size_t>(raw.Size());
    const size_t kept = std::min<size_t>(size, 4);
    std::string read = "\r\n";
    if (kept > 0) read.append(raw.Memory() + size - kept, kept);
    linesTail_ = read.substr(read.size() - std::min<size_t>(read.size(), 4));
    throw;
  }
  ReceiveLimit = 0;
  step_ = TStep::Idle;
  std::string text = UnstuffDotLines(std::string(raw.Memory(), static_cast<size_t>(raw.Size())));
  contents.Clear();
  contents.WriteText(text);
  contents.SetPosition(0);
}

void TqmCustomPOP::Retrieve(int index) {
  int size = ListSize(index);
  if (OnRetrieving) OnRetrieving(this, index);
  // The announced size bounds the reply: every line may at most double
  // (an empty line sent with CR LF, a "." line doubled), plus slack.
  const int64_t limit = size > 0 ? int64_t{size} * 2 + 65536 : 0;
  CommandWithLines("RETR " + IntToStr(index + 1), limit);
  TMemoryStream contents;
  ReceiveMultiLine(contents, size, limit);
  StoreMessage(index, contents);
  if (OnRetrieved) OnRetrieved(this, index);
}

void TqmCustomPOP::Delete(int index) {
  if (OnDeleting) OnDeleting(this, index);
  Send("DELE " + IntToStr(index + 1), false);
  ReadStatus();
}

void TqmCustomPOP::EndCanceledSession() {
  struct TEnd {
    TqmCustomPOP* self;
    int timeOut;
    ~TEnd() {
      self->SetTimeOut(timeOut);
      self->ReceiveLimit = 0;
      self->step_ = TStep::Idle;
      self->Disconnect();
    }
  } end{this, TimeOut()};
  ResumeAfterCancel();
  SetTimeOut(std::min(TimeOut(), kCanceledEndTimeOut));
  // A command cut while it was being sent leaves the server waiting for
  // its rest: nothing can follow it.
  if (step_ == TStep::Sending) throw ESocketError(MailErrorText(SOperationCanceled));
  if (step_ == TStep::Status) {
    // A status line read whole before the cancel stands in LastReply; one
    // cut goes on where the cancel left it.
    if (!LineComplete()) {
      const std::string start = PartialLine();
      ReadServerLine(LastReply);
      LastReply = start + LastReply;
    }
    step_ = linesFollow_ && ReplyCode(LastReply) == 1 ? TStep::Lines : TStep::Idle;
  }
  if (step_ == TStep::Lines) {
    TMemoryStream rest;
    rest.WriteText(linesTail_);
    ReceiveLimit = linesLimit_;
    ReceiveUntilDot(rest, -1);
    ReceiveLimit = 0;
    step_ = TStep::Idle;
  }
  Logout();
}

void TqmPOP::StoreMessage(int, TMemoryStream& contents) {
  auto* message = new TqmListMessage(&messages_);
  message->Source.assign(contents.Memory(), static_cast<size_t>(contents.Size()));
  contents.SetPosition(0);
  message->LoadFromStream(contents);
}

std::string TqmPOP::UIDLOf(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= uidls_.size()) return std::string();
  return uidls_[static_cast<size_t>(index)];
}

bool TqmPOP::AllUIDLsKnown() const {
  if (uidls_.empty()) return false;
  for (const std::string& id : uidls_)
    if (id.empty()) return false;
  return true;
}

void TqmPOP::ListUIDLs() {
  uidls_.clear();
  if (messageCount_ <= 0) return;
  // "n id" a line; an id is 1 to 70 printable characters.
  const int64_t limit = int64_t{messageCount_} * 96 + 65536;
  Send("UIDL", true, limit);
  if (ReadStatus() != 1) return;
  TMemoryStream contents;
  ReceiveMultiLine(contents, -1, limit);
  std::vector<std::string> ids(static_cast<size_t>(messageCount_));
  const std::string text(contents.Memory(), static_cast<size_t>(contents.Size()));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    int32_t number = 0;
    if (space == std::string::npos || !TryStrToInt(line.substr(0, space), number)) continue;
    const std::string id = Trim(line.substr(space + 1));
    if (number < 1 || number > messageCount_ || id.empty() || id.size() > 70) continue;
    ids[static_cast<size_t>(number - 1)] = id;
  }
  uidls_ = std::move(ids);
}

void TqmPOP::Cancel() {
  // Without unique ids nothing tells the next session which messages this
  // one stored: their deletions must take effect, by a QUIT once the
  // server has finished what it is sending. Anything else, and a second
  // cancel, drops the connection at once.
  if (IsOpen() && deletions_ > 0 && uidls_.empty() && !endingCanceled_ && step_ != TStep::Sending) {
    keptOnCancel_ = true;
    CancelKeepingConnection();
    return;
  }
  TqmCustomPOP::Cancel();
}

void TqmPOP::RetrieveAll(bool leaveOnServer) {
  messages_.Clear();
  uidls_.clear();
  retrieved_ = 0;
  deletions_ = 0;
  keptOnCancel_ = false;
  OpenSession();
  try {
    if (OnStoredBefore) ListUIDLs();
    for (int i = 0; i < messageCount_; ++i) {
      const std::string id = UIDLOf(i);
      const bool stored = !id.empty() && OnStoredBefore && OnStoredBefore(this, id);
      if (!stored) {
        Retrieve(i);
        ++retrieved_;
      }
      if (!leaveOnServer) {
        ++deletions_;
        Delete(i);
      }
    }
  } catch (...) {
    if (keptOnCancel_ && IsOpen()) {
      endingCanceled_ = true;
      try {
        EndCanceledSession();
      } catch (const Exception&) {
        // The cancel is what the user asked for and is told; the session's
        // deletions did not take effect (QuitAccepted says so).
      }
      endingCanceled_ = false;
    } else {
      try {
        CloseSession();
      } catch (const Exception&) {
        // The first failure is the one the user needs to see.
      }
    }
    throw;
  }
  CloseSession();
}

TqmRemoteInfoItem* TqmRemoteInfo::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

void TqmRemotePOP::SetMessageDirectory(const std::string& folder) { messageDirectory_ = IncludeBackslash(folder); }

void TqmRemotePOP::ReadDescription(int index, TqmRemoteInfoItem& item, bool headers, bool uidl, bool& uidlKnown) {
  if (uidl) {
    item.UIDL.clear();
    SendLine("UIDL " + IntToStr(index + 1));
    if (ReadServerLine(LastReply) == 1) {
      std::vector<std::string> words;
      std::string word;
      for (char c : LastReply + " ") {
        if (c == ' ') {
          if (!word.empty()) words.push_back(word);
          word.clear();
        } else {
          word += c;
        }
      }
      if (words.size() >= 3) item.UIDL = words[2];
    } else {
      uidlKnown = false;
    }
  }
  if (headers) {
    item.Size = ListSize(index);
    CommandWithLines("TOP " + IntToStr(index + 1) + " 1", kTopLimit);
    TMemoryStream contents;
    ReceiveMultiLine(contents, -1, kTopLimit);
    item.Headers.Clear();
    item.Headers.LoadFromStream(contents);
    item.Headers.CutAtBlankLine();
  }
}

void TqmRemotePOP::UpdateInfo() {
  OpenSession();
  if (OnUpdatingInfo) OnUpdatingInfo(this);
  info_.Clear();
  bool uidlKnown = true;
  for (int i = 0; i < messageCount_; ++i) {
    auto item = std::make_unique<TqmRemoteInfoItem>();
    ReadDescription(i, *item, true, uidlKnown, uidlKnown);
    info_.Add(item.release());
    if (OnNextInfoUpdated) OnNextInfoUpdated(this, info_.Count() - 1);
  }
  CloseSession();
  if (OnInfoUpdated) OnInfoUpdated(this);
}

void TqmRemotePOP::MarkForDeletion(int index) { info_.Items(index)->Flags |= rifDelete; }

bool TqmRemotePOP::SameMessage(const TqmRemoteInfoItem& listed, const TqmRemoteInfoItem& now, bool uidlKnown) const {
  if (uidlKnown && !listed.UIDL.empty()) return listed.UIDL == now.UIDL;
  return listed.Size == now.Size &&
         listed.Headers.GetFieldValue("Message-ID") == now.Headers.GetFieldValue("Message-ID");
}

void TqmRemotePOP::ProcessInfo() {
  if (info_.Count() == 0) return;
  OpenSession();
  try {
    if (OnTransferringData) OnTransferringData(this);
    bool uidlKnown = true;
    for (int i = 0; i < info_.Count(); ++i) {
      const TqmRemoteInfoItem& listed = *info_.Items(i);
      if ((listed.Flags & (rifRetrieve | rifDelete)) == 0) continue;
      if (i >= messageCount_) continue;  // the mailbox shrank: not this mail
      TqmRemoteInfoItem now;
      ReadDescription(i, now, true, true, uidlKnown);
      if (!SameMessage(listed, now, uidlKnown)) continue;
      if (listed.Flags & rifRetrieve) Retrieve(i);
      if (listed.Flags & rifDelete) Delete(i);
    }
    if (OnDataTransfered) OnDataTransfered(this);
  } catch (...) {
    try {
      CloseSession();
    } catch (const Exception&) {
      // The first failure is the one the user needs to see.
    }
    throw;
  }
  CloseSession();
}

void TqmRemotePOP::StoreMessage(int index, TMemoryStream& contents) {
  contents.SetPosition(0);
  if (OnUserMessageSave) {
    OnUserMessageSave(this, index, contents);
    return;
  }
  TFileStream file(messageDirectory_ + "msg_" + IntToStr(index) + ".eml", fmCreate);
  file.CopyFrom(contents, 0);
}
