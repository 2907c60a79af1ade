#include "app/ContactCard.h"

TVDBGrid* CreateContactCard(QWidget* parent, TDataSource* source) {
  auto* grid = new TVDBGrid(parent, "CbVertGrid");
  grid->BeginLoading();
  grid->SetOptions({dgEditing, dgTitles, dgColumnResize, dgColLines, dgRowLines, dgTabs,
                    dgConfirmDelete, dgCancelOnExit});
  grid->SetVertical(true);
  grid->SetOnlyOne(true);
  grid->SetDefaultColWidth(280);
  grid->SetTitlesWidth(76);
  grid->SetReadOnly(true);
  TFont title;
  title.SetName("Arial");
  title.SetHeight(-11);
  grid->SetTitleFont(title);
  static const struct {
    const char* field;
    const char* caption;
  } kRows[] = {
      {"Address1", "Address 1"},       {"Address2", "Address 2"},         {"Address3", "Address 3"},
      {"PhoneNumber", "Phone Number"}, {"FaxNumber", "Fax Number"},       {"EMailAddress", "Email Address"},
      {"PGPIdentity", "PGP Identity"}, {"Category", "Category"},          {"Notes", nullptr},
  };
  for (const auto& row : kRows) {
    DBVGrids::TColumn* column = grid->Columns().Add();
    column->SetFieldName(row.field);
    if (row.caption != nullptr) column->Title().SetCaption(row.caption);
  }
  grid->SetDataSource(source);
  grid->EndLoading();
  grid->setEnabled(false);
  return grid;
}
