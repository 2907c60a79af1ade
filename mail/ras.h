// The dial-up component: makes sure a dial-up link is up before a mail
// session and hangs up a line it dialled itself when the session ends.
// It lists the entries and the links of the system's dial-up service
// (platform/os/dialup.h), dials an entry and waits for it, pumping the
// application's events, with its own time-out. While a line it dialled is
// in use, every socket wait polls it (Check): a dropped line raises
// ERASError inside that wait.
//
// The dial-up service keeps its own dial passwords (pppd's secrets files),
// so Password and RemovePassword change nothing here; there is no system
// dial dialog to minimise either.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mail/qs_socket.h"
#include "platform/core/classes.h"

using TRASNotifyEvent = std::function<void(TObject* Sender, const std::string& RASStatusStr)>;

class TqsRas : public TComponent, public TqsDialUp {
 public:
  explicit TqsRas(TComponent* owner);
  ~TqsRas() override = default;
  std::string ClassName() const override { return "TqsRas"; }

  // The entries (listed again); empty on an error (LastError holds it) or
  // without a dial-up service. The list belongs to the component.
  virtual const TStringList& GetEntries();
  // The entry list of the last listing is not empty.
  bool RasPresent() const { return entries_.Count() > 0; }
  // The names of the links that are up with an address; raises ERASError
  // on a service error.
  const TStringList& GetConnections();

  const std::string& Service() const { return service_; }
  // Empty clears it. Refusals are message boxes: no dial-up service, a
  // link already up, or a name that is no entry (which empties Service).
  virtual void SetService(const std::string& service);

  // Uses a link that is up (of Service, or any with ForceService false), or
  // dials Service and waits until the link is up. Raises ERASError,
  // ECanceledError or ETimedOutError, hanging up first.
  void Connect() override;
  // Hangs up a line this component dialled.
  void HangUp();
  // HangUp, then Canceled: a dial in progress ends with ECanceledError.
  void Cancel() override;
  // Called by the socket's waits: raises ERASError once a dialled line
  // dropped.
  void Check() override;

  TRASNotifyEvent OnStatusChange;
  TNotifyEvent OnDisconnected;
  bool MinimizeAtConnect = false;
  bool ForceService = true;
  std::string Password;
  bool RemovePassword = true;
  int TimeOut() const { return counter_.TimeOut; }
  void SetTimeOut(int seconds) { counter_.TimeOut = seconds; }

  bool Dialed() const { return dialed_; }
  bool Connected() const { return connected_; }
  bool Canceled() const { return canceled_; }
  int LastError() const { return lastError_; }

  // The text of a dial state: "Initializing...", "Dialing...", ... or "".
  static std::string StatusText(int state);

 protected:
  std::string service_;

 private:
  bool FindConnection();
  using TComponent::Notification;
  void Notification(int state, int error);
  [[noreturn]] void RaiseError(int error);

  TStringList entries_;
  TStringList connections_;
  int64_t handle_ = -1;
  int lastState_ = -1;
  bool dialed_ = false, connected_ = false, canceled_ = false;
  int lastError_ = 0;
  TTimeCounter counter_;
};
