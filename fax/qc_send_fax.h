// The fax sender: sends the faxes it is handed one at a time, each an
// optional cover page and the pages of a QFX file (see send_fax.h).
#ifndef QN_FAX_QC_SEND_FAX_H
#define QN_FAX_QC_SEND_FAX_H

#include <functional>
#include <string>

#include "fax/qc_fax.h"

struct TSendFaxEngine;

using TFaxNextEvent =
    std::function<void(TObject* CP, std::string& APhoneNumber, std::string& AFaxFile, std::string& ACoverFile)>;

// A layer over TSendFaxEngine: dialing, retry and header settings live in the engine, while the
// cover file, the phone number and the handed-out flag are kept here.
class TQcCustomSendFax : public TQcAbstractFax {
 public:
  explicit TQcCustomSendFax(TComponent* owner);
  std::string ClassName() const override { return "TQcCustomSendFax"; }

  bool BlindDial() const;
  void SetBlindDial(bool value);
  bool DetectBusy() const;
  void SetDetectBusy(bool value);
  bool ToneDial() const;
  void SetToneDial(bool value);
  std::string DialPrefix() const;
  void SetDialPrefix(const std::string& value);
  // Seconds (kept in ticks).
  uint16_t DialWait() const;
  void SetDialWait(uint16_t value);
  uint16_t DialAttempts() const;
  void SetDialAttempts(uint16_t value);
  // Also in seconds and kept in ticks, in the session part of the engine.
  uint16_t DialRetryWait() const;
  void SetDialRetryWait(uint16_t value);
  uint16_t MaxSendCount() const;
  void SetMaxSendCount(uint16_t value);
  uint16_t BufferMinimum() const;
  void SetBufferMinimum(uint16_t value);
  std::string HeaderLine() const;
  void SetHeaderLine(const std::string& value);
  const std::string& CoverFile() const { return coverFile_; }
  void SetCoverFile(const std::string& value) { coverFile_ = value.substr(0, 255); }
  const std::string& PhoneNumber() const { return phoneNumber_; }
  void SetPhoneNumber(const std::string& value) { phoneNumber_ = value.substr(0, 255); }
  bool SafeMode() const;
  void SetSafeMode(bool value);
  // Counts from 1: the session's busy count plus one.
  uint16_t DialAttempt() const;
  std::string HeaderSender() const;
  void SetHeaderSender(const std::string& value);
  std::string HeaderRecipient() const;
  void SetHeaderRecipient(const std::string& value);
  std::string HeaderTitle() const;
  void SetHeaderTitle(const std::string& value);

  int32_t PageCount() const override;
  int32_t PageNumber() const override;
  int32_t BytesSent() const override;
  int32_t PageBytes() const override;
  // The base figures completed with the cover file and phone number held here.
  TFaxFigures Figures() const override;

  // Checks the port, clears the handed-out flag and starts sending; the
  // session ends with OnFaxFinish.
  void StartSendSession();

  // Asked for each fax. The strings arrive empty; leaving the phone number empty ends the session.
  TFaxNextEvent OnFaxNext;

  // Supplies the next fax, from OnFaxNext if assigned, otherwise from the properties once. An
  // override signals the end with an empty phone number.
  virtual void DoNextFax(std::string& phone, std::string& faxFile, std::string& coverFile);

 protected:
  // Answers a request for the next fax with 1 when one was set and 0 when none is left; other
  // messages go to the base class.
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  TSendFaxEngine& SendEngine() const;
  // Used when OnFaxNext is not assigned: set once the fax in the properties has been given out.
  bool handedOut_ = false;
  // Overwritten, like phoneNumber_, with each answer of OnFaxNext.
  std::string coverFile_;
  std::string phoneNumber_;
};

class TQcSendFax : public TQcCustomSendFax {
 public:
  using TQcCustomSendFax::TQcCustomSendFax;
  std::string ClassName() const override { return "TQcSendFax"; }
};

#endif  // QN_FAX_QC_SEND_FAX_H
