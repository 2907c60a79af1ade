// The POP3 clients (RFC 1939). TqmCustomPOP holds the dialogue: login,
// STAT, LIST, RETR, DELE, QUIT; messages are numbered from 0 here and sent
// to the server as index + 1. TqmPOP decodes every retrieved message into
// Messages; TqmRemotePOP lists what waits on the server (size, UIDL and
// header lines of each message) so that its owner can mark messages, then
// acts on the marks in a second session.
//
// A retrieved message is handed on as it was sent: the terminating "."
// line is dropped and so is one leading "." of every line that starts with
// one (the server doubled it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/mail_base.h"
#include "mail/message.h"

using TqmNumNotifyEvent = std::function<void(TObject* Sender, int Num)>;
using TqmUserMsgSaveEvent = std::function<void(TObject* Sender, int Num, TMemoryStream& Contents)>;

// The bytes of a multi-line POP3 reply as the sender wrote them: without
// its terminating line, with the transparency dots removed.
std::string UnstuffDotLines(const std::string& reply);

class TqmCustomPOP : public TqmMailBase {
 public:
  explicit TqmCustomPOP(TComponent* owner);
  std::string ClassName() const override { return "TqmCustomPOP"; }

  std::string UserName;
  std::string Password;
  // From the last STAT; -1 before the first.
  int MessageCount() const { return messageCount_; }
  int MailboxSize() const { return mailboxSize_; }
  // True once the server answered the session's QUIT with +OK: the
  // session's deletions took effect. False from the next login on.
  bool QuitAccepted() const { return quitAccepted_; }

  TqmNumNotifyEvent OnRetrieving;
  TqmNumNotifyEvent OnRetrieved;
  TqmNumNotifyEvent OnDeleting;

  // Validates the account, resets the state, prepares the connection.
  void Connect() override;
  // "" 0, "+..." 1, "-..." -1, anything else 0.
  int ReplyCode(const std::string& line) override;
  void Login() override;
  void Logout() override;
  void Stat();
  // LIST, RETR, the message, then the store operation.
  void Retrieve(int index);
  // DELE; the reply is not examined.
  void Delete(int index);

 protected:
  virtual void StoreMessage(int index, TMemoryStream& contents) = 0;
  virtual void Validate();
  // Sends the command and reads one line; anything but "+" raises
  // EServerError with the server's line.
  void Command(const std::string& line);
  // The same for a command whose positive reply goes on with lines (RETR,
  // TOP), at most limit bytes of them (0: no bound): after it,
  // ReceiveMultiLine reads them.
  void CommandWithLines(const std::string& line, int64_t limit);
  // One command of the dialogue and its status line, whose code it
  // answers; lines: a positive status goes on with lines, at most limit
  // bytes. Send raises the cancel at once when a cancel came between two
  // commands.
  void Send(const std::string& line, bool lines, int64_t limit = 0);
  int ReadStatus();
  // The size after "+OK n " of a LIST reply; 0 when it is not a number.
  int ListSize(int index);
  // A multi-line reply after its positive line, unstuffed.
  void ReceiveMultiLine(TMemoryStream& contents, int64_t expected, int64_t limit);
  // After a wait that a cancel ended with the connection kept: reads what
  // the server still owes for the command under way (the rest of its
  // status line, the rest of its lines) with a short time-out, sends QUIT
  // and disconnects. Raises when the server does not answer so, or does
  // not accept the QUIT; the connection is then gone too.
  void EndCanceledSession();

  // Where the command under way stands, for EndCanceledSession: being
  // sent (how much left is not known), waiting for its status line, or
  // in the lines after a positive one.
  enum class TStep { Idle, Sending, Status, Lines };
  TStep step_ = TStep::Idle;
  bool linesFollow_ = false;
  // The last bytes read of those lines, the line end before them included,
  // so that a terminating line cut in two is still seen; and their bound.
  std::string linesTail_;
  int64_t linesLimit_ = 0;

  int messageCount_ = -1;
  int mailboxSize_ = -1;
  bool quitAccepted_ = false;
};

class TqmPOP : public TqmCustomPOP {
 public:
  explicit TqmPOP(TComponent* owner) : TqmCustomPOP(owner) {}
  std::string ClassName() const override { return "TqmPOP"; }

  // The messages retrieved by the last RetrieveAll, in order; the last is
  // the one just retrieved.
  TqmMessageList& Messages() { return messages_; }
  // Retrieves every message, deleting each after it was stored unless
  // leaveOnServer; the session is closed also after a failure. With
  // OnStoredBefore set, the session first lists the server's unique ids
  // (UIDL), and a message the handler knows as stored is not retrieved
  // again: a deletion takes effect only at the session's QUIT (RFC 1939),
  // so a session cut before it leaves stored messages on the server, which
  // are then deleted without being stored twice; and a message left on the
  // server is stored once. A server that offers no UIDL gets every message
  // retrieved.
  // Without unique ids, a cancel (Cancel) after the session asked for
  // deletions ends the session with QUIT when the server still answers,
  // so that the stored messages' deletions take effect; a second cancel
  // drops the connection at once.
  void RetrieveAll(bool leaveOnServer);
  // Answers whether a message of this unique id was stored before.
  std::function<bool(TObject* Sender, const std::string& UIDL)> OnStoredBefore;
  // The unique id of message index in the current or last RetrieveAll; ""
  // when the server gave none.
  std::string UIDLOf(int index) const;
  // True when the current or last RetrieveAll had the server's unique ids.
  bool HasUIDLs() const { return !uidls_.empty(); }
  // True when that listing gave an id for every message.
  bool AllUIDLsKnown() const;
  // The messages of the current or last RetrieveAll that were retrieved
  // and handed to OnRetrieved without a failure: Messages' first ones.
  int RetrievedCount() const { return retrieved_; }
  void Cancel() override;

 protected:
  void StoreMessage(int index, TMemoryStream& contents) override;

 private:
  // Fills uidls_ from the server's UIDL listing, one id per message by
  // index; left empty when the server refuses the command.
  void ListUIDLs();
  TqmMessageList messages_{nullptr};
  std::vector<std::string> uidls_;
  int retrieved_ = 0;
  int deletions_ = 0;             // DELE commands of the current RetrieveAll
  bool keptOnCancel_ = false;     // its cancel kept the connection to end the session
  bool endingCanceled_ = false;   // EndCanceledSession is under way
};

enum : uint8_t { rifRetrieve = 1, rifDelete = 2 };

class TqmRemoteInfoItem {
 public:
  uint8_t Flags = 0;
  int Size = 0;
  TqmHeaders Headers;
  std::string UIDL;
};

class TqmRemoteInfo {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError outside 0..Count-1.
  TqmRemoteInfoItem* Items(int index) const;
  // Takes ownership.
  void Add(TqmRemoteInfoItem* item) { items_.emplace_back(item); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TqmRemoteInfoItem>> items_;
};

class TqmRemotePOP : public TqmCustomPOP {
 public:
  explicit TqmRemotePOP(TComponent* owner) : TqmCustomPOP(owner) {}
  std::string ClassName() const override { return "TqmRemotePOP"; }

  const std::string& MessageDirectory() const { return messageDirectory_; }
  void SetMessageDirectory(const std::string& folder);
  TqmRemoteInfo& Info() { return info_; }

  TNotifyEvent OnUpdatingInfo;
  TNotifyEvent OnInfoUpdated;
  TqmNumNotifyEvent OnNextInfoUpdated;
  TNotifyEvent OnTransferringData;
  TNotifyEvent OnDataTransfered;
  TqmUserMsgSaveEvent OnUserMessageSave;

  // Lists size, UIDL and header lines of every waiting message into Info.
  void UpdateInfo();
  void MarkForDeletion(int index);
  // Retrieves and deletes the marked messages in a new session. A message
  // is touched only when it is still the one listed (same UIDL; without
  // UIDL the same size and Message-ID), so a mailbox changed by another
  // client between the sessions never loses the wrong mail.
  void ProcessInfo();

 protected:
  void StoreMessage(int index, TMemoryStream& contents) override;

 private:
  // Reads the description of message index into item; uidlKnown turns
  // false when the server refuses UIDL.
  void ReadDescription(int index, TqmRemoteInfoItem& item, bool headers, bool uidl, bool& uidlKnown);
  bool SameMessage(const TqmRemoteInfoItem& listed, const TqmRemoteInfoItem& now, bool uidlKnown) const;

  std::string messageDirectory_;
  TqmRemoteInfo info_;
};
