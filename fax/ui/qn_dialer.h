// The phone dialler: dials a voice call for the user, either by writing a
// dial command straight to the modem (the user then picks up the handset)
// or by handing the number to the system's call service. Its questions and
// reports are message boxes in the dialler's language.
#ifndef QN_FAX_UI_QN_DIALER_H
#define QN_FAX_UI_QN_DIALER_H

#include <string>

#include "platform/core/classes.h"

enum TComPort { dpCOM1, dpCOM2, dpCOM3, dpCOM4 };
enum TLanguage {
  dlEnglish, dlDutch, dlFrench, dlGerman, dlSpanish, dlIndonesian, dlItalian, dlNorwegian, dlSwedish
};
enum TMode { mDirect, mTapi };

class TDialer : public TComponent {
 public:
  explicit TDialer(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TDialer"; }

  TComPort ComPort() const { return comPort_; }
  void SetComPort(TComPort value) { comPort_ = value; }
  const std::string& NumberToDial() const { return number_; }
  void SetNumberToDial(const std::string& value) { number_ = value; }
  bool Confirm() const { return confirm_; }
  void SetConfirm(bool value) { confirm_ = value; }
  const std::string& DialCommand() const { return command_; }
  void SetDialCommand(const std::string& value) { command_ = value; }
  TLanguage Language() const { return language_; }
  void SetLanguage(TLanguage value) { language_ = value; }
  TMode Mode() const { return mode_; }
  void SetMode(TMode value) { mode_ = value; }

  // Dials and sets result to "OK", "COMOPENERROR" or "DIALERROR" (direct)
  // or "TapiConnected", "TapiNotAvailable", "TapiFull",
  // "TapiInvalidAddress" (telephony). Left unchanged when the user declines
  // the confirmation or the call service answers otherwise. A number or
  // command holding anything but dial characters is not sent: "DIALERROR".
  void Dial(std::string& result);
  // The same, answering the result ("" when left unchanged).
  std::string Dial();

 private:
  void DialDirect(std::string& result);
  void DialTapi(std::string& result);

  TComPort comPort_ = dpCOM1;
  std::string number_;
  bool confirm_ = false;
  std::string command_;
  TLanguage language_ = dlEnglish;
  TMode mode_ = mDirect;
};

#endif  // QN_FAX_UI_QN_DIALER_H
