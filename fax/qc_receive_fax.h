// The fax receiver: waits for calls and receives faxes into files it names
// (see receive_fax.h).
#ifndef QN_FAX_QC_RECEIVE_FAX_H
#define QN_FAX_QC_RECEIVE_FAX_H

#include <functional>
#include <string>

#include "fax/qc_fax.h"

struct TReceiveFaxEngine;

using TFaxAcceptEvent = std::function<void(TObject* CP, bool& Accept)>;
using TFaxNameEvent = std::function<void(TObject* CP, std::string& Name)>;

class TQcCustomReceiveFax : public TQcAbstractFax {
 public:
  explicit TQcCustomReceiveFax(TComponent* owner);
  std::string ClassName() const override { return "TQcCustomReceiveFax"; }

  int32_t AnswerOnRing() const;
  void SetAnswerOnRing(int32_t value);
  bool FaxAndData() const;
  void SetFaxAndData(bool value);
  bool OneFax() const;
  void SetOneFax(bool value);
  bool ConstantStatus() const;
  void SetConstantStatus(bool value);
  std::string DestinationDir() const;
  void SetDestinationDir(const std::string& value);
  // 1 "FAX" + number, 2 month, day + number, else "noname.qfx".
  uint8_t FileNameMode() const { return fileNameMode_; }
  void SetFileNameMode(uint8_t value) { fileNameMode_ = value; }

  int32_t PageCount() const override { return 0; }
  int32_t PageNumber() const override;
  int32_t BytesSent() const override;
  int32_t PageBytes() const override { return 0; }

  // Checks the port and starts waiting for calls; the session ends with
  // OnFaxFinish (after one fax with OneFax).
  void StartReceiveSession();

  TFaxAcceptEvent OnFaxAccept;
  TFaxNameEvent OnFaxName;

  virtual void DoAccept(bool& accept);
  // The name of the next received file, cut to maxLength.
  virtual void DoName(std::string& name, size_t maxLength);

 protected:
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  TReceiveFaxEngine& ReceiveEngine() const;
  uint8_t fileNameMode_ = 1;
};

class TQcReceiveFax : public TQcCustomReceiveFax {
 public:
  using TQcCustomReceiveFax::TQcCustomReceiveFax;
  std::string ClassName() const override { return "TQcReceiveFax"; }
};

#endif  // QN_FAX_QC_RECEIVE_FAX_H
