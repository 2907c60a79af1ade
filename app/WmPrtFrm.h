// The web-mark print dialog: all web marks, or those of the checked
// categories, written as a text list into the main window's scratch rich
// edit and printed from there.
#ifndef QN_APP_WMPRTFRM_H
#define QN_APP_WMPRTFRM_H

#include <QCheckBox>
#include <QListWidget>
#include <string>

#include "controls/ui/qnRich.h"
#include "engine/QdbTb.h"
#include "platform/ui/forms.h"

// The webmarks filter that selects exactly one category: its quotes are
// doubled, so no category can end the constant early. Use it with
// foNoPartialCompare, so that a category ending in "*" is no pattern.
std::string WebMarkCategoryFilter(const std::string& category);

class TWmPrtForm : public TGradientForm {
 public:
  // appDir: the program folder with its trailing separator; the table is
  // its Data\webmarks. scratch: the editor the list is built in (the main
  // window's RichEditLoad); it must outlive the dialog.
  TWmPrtForm(QWidget* owner, const std::string& appDir, TqnRichEdit& scratch);
  std::string ClassName() const override { return "TWmPrtForm"; }

  QCheckBox* CkBxAllCats;
  QListWidget* CkLstBxCats;  // checkable, sorted, entries "  " + category
  TButton* BtnOK;
  TButton* BtnCancel;
  TQdbTable* TblWm;

  void FormCreate(TObject* Sender);
  void CkBxAllCatsClick(TObject* Sender);
  void BtnOKClick(TObject* Sender);

 private:
  void AddWebMarks();
  std::string appDir_;
  TqnRichEdit& scratch_;
};

#endif  // QN_APP_WMPRTFRM_H
