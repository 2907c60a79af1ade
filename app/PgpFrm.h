// "    PGP actions": the user's key rings through the PGP program: public and
// secret key listings, adding a key file, exporting and removing a key, a
// new key pair, a key's fingerprint and conventional encryption of a file.
// Every action is one run of the program (mail/pgp_runs.h).
#ifndef QN_APP_PGPFRM_H
#define QN_APP_PGPFRM_H

#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TPgpForm : public TGradientForm {
 public:
  // REQUIRES: SetupForm exists.
  explicit TPgpForm(QWidget* owner);
  ~TPgpForm() override;
  std::string ClassName() const override { return "TPgpForm"; }

  TListBox* ListBoxKeys;
  TButton *BtnPubKeys, *BtnPubKeysVfy, *BtnSecKeys, *BtnAddPubKeyfile, *BtnMakeKeyPair, *BtnConvEncrypt;
  TButton *BtnMakePubKeyfile, *BtnViewFingPrint, *BtnRmvPubKey, *BtnMakeSecKeyfile, *BtnRmvSecKey;
  TButton* BtnOK;

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void BtnPubKeysClick(TObject* Sender);
  void BtnPubKeysVfyClick(TObject* Sender);
  void BtnSecKeysClick(TObject* Sender);
  void ListBoxKeysClick(TObject* Sender);
  void BtnAddPubKeyfileClick(TObject* Sender);
  void BtnMakePubKeyfileClick(TObject* Sender);
  void BtnMakeSecKeyfileClick(TObject* Sender);
  void BtnMakeKeyPairClick(TObject* Sender);
  void BtnConvEncryptClick(TObject* Sender);
  void BtnViewFingPrintClick(TObject* Sender);
  void BtnRmvPubKeyClick(TObject* Sender);
  void BtnRmvSecKeyClick(TObject* Sender);

  // The user ID of the selected line: its characters 31 to 78.
  std::string SelectedUserId() const;

 private:
  void Listing(int kind);  // 0 public, 1 public with signatures, 2 secret
  void ShowLines(const std::string& file, bool indentSigs);
  void SetKeyButtons(bool pub, bool sec);
  void Export(bool secret);
  void Remove(bool secret);
};

#endif  // QN_APP_PGPFRM_H
