// The reference document viewer: the one refdocs row the caller's filter
// leaves, read-only, with its name above it. Copy puts the document into
// a new word-processor page.
#ifndef QN_APP_REFDOCFRM_H
#define QN_APP_REFDOCFRM_H

#include <QBoxLayout>
#include <string>

#include "controls/ui/qnRich.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dbctrls.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"

// The refdocs filter that selects the settings record (the table's state
// at rest, which the settings store depends on).
inline constexpr const char* kSetupRecordFilter = "RecordName = 'SetupRecord'";
// The refdocs filter that selects exactly the document of that name: its
// quotes are doubled, so no name can end the constant early. Use it with
// foNoPartialCompare, so that a name ending in "*" is no pattern.
std::string RefDocNameFilter(const std::string& name);
// Sets the refdocs filter back to the settings record, whole-text compare.
void RestoreSetupRecordFilter();

// What both reference document windows are made of: a sizeable window,
// centred, with a button panel (Panel1) above the document's editor.
// Makes the panel and answers the row its controls go in.
QHBoxLayout* SetUpRefDocFrame(TGradientForm* form, const std::string& name, const std::string& caption,
                              TPanel*& panel, QVBoxLayout*& outer);
// The editor under the panel, bound by link to the current document's text.
TqnRichEdit* AddRefDocEditor(TGradientForm* form, QVBoxLayout* outer, const std::string& name,
                             TDBRichEditLink*& link);

class TRefDocForm : public TGradientForm {
 public:
  // REQUIRES: DataMod and MnForm exist.
  explicit TRefDocForm(QWidget* owner);
  ~TRefDocForm() override;
  std::string ClassName() const override { return "TRefDocForm"; }

  TPanel* Panel1;
  TDBText* DBText1;
  TSpeedButton *BtnCopy, *BtnExit;
  TqnRichEdit* DBRicheditRefDoc;
  TDBRichEditLink* RefDocLink;  // binds DBRicheditRefDoc to Memo1

  void FormCreate(TObject* Sender);
  void BtnExitClick(TObject* Sender);
  void BtnCopyClick(TObject* Sender);
};

#endif  // QN_APP_REFDOCFRM_H
