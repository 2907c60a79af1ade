// The mail and dial-up components the shell owns and calls, in the form the
// shell needs them until the mail subsystem provides its own: every member
// the shell reaches exists; what would talk to a server or a dial-up line
// says plainly that it is not available yet.
//
// Behaviour kept on purpose:
// - TqsRas lists no phonebook entries and no connections, so the shell
//   reports "No Dial Up connections are set up" and the mail check idles;
//   naming an entry gives the component's "unable to detect RAS" refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/core/types.h"
#include "mail/mail_utils.h"
#include "mail/message.h"
#include "mail/pop.h"
#include "mail/smtp.h"
#include "mail/scrambler.h"

// Raised by a mail or dial-up function that does not exist yet; the text
// names the function.
QN_DECLARE_EXCEPTION(EMailNotAvailable, Exception);
// A refusal of the dial-up component (its own message text).
QN_DECLARE_EXCEPTION(EqsRasError, Exception);

// "<function> is not available yet".
std::string MailNotAvailableText(const std::string& function);

using TStatusTextEvent = std::function<void(TObject* Sender, const std::string& Text)>;

// The dial-up connection component.
class TqsRas : public TComponent {
 public:
  explicit TqsRas(TComponent* owner);
  std::string ClassName() const override { return "TqsRas"; }

  bool ForceService = false;
  bool MinimizeAtConnect = true;
  TStatusTextEvent OnStatusChange;
  TNotifyEvent OnDisconnected;

  const std::string& Service() const { return service_; }
  // An empty name clears the entry; any other raises EqsRasError with
  // "TqsRas component was unable to detect\rRAS on your system." and
  // changes nothing (no dial-up support on this system).
  virtual void SetService(const std::string& name);
  // The phonebook entries (none here); the list belongs to the component
  // and is refilled on every call.
  virtual const TStringList& GetEntries();
  // The active connections with an address (none here).
  virtual const TStringList& GetConnections();
  // Returns at once when Service is empty; otherwise raises
  // EMailNotAvailable ("Dial is not available yet").
  virtual void Connect();
  // Hangs up (nothing is up) and sets the cancel flag.
  virtual void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }

 protected:
  std::string service_;
  TStringList entries_;
  TStringList connections_;
  bool cancelled_ = false;
};


