// The "Insert Character" dialog: the character map of the current
// editor's font above a list of the 18 character sets; OK or a double
// click inserts the selected character at the editor's selection.
#ifndef QN_APP_CHARMAPFRM_H
#define QN_APP_CHARMAPFRM_H

#include <string>
#include <utility>
#include <vector>

#include "app/CharMap.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TRichEdit;

// The list's entries: name and charset number, in list order.
const std::vector<std::pair<std::string, int>>& CharsetEntries();

class TCharMapForm : public TGradientForm {
 public:
  explicit TCharMapForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TCharMapForm"; }

  TCharMap* CharMap;
  TComboBox* CmBxCharset;
  TPanel* Panel1;
  TButton *BtnOK, *BtnCancel;
  // The editor the chosen character goes into.
  TRichEdit* Editor = nullptr;

  void FormCreate(TObject* Sender);
  void CmBxCharsetChange(TObject* Sender);
  void BtnOKClick(TObject* Sender);
  void CharMapDblClick(TObject* Sender);

 private:
  // Replaces the editor's selection with the selected character; a cell
  // that shows nothing inserts nothing.
  void InsertSelected();
};

#endif  // QN_APP_CHARMAPFRM_H
